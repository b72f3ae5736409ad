// User homes moved below "/var/services/homes"; "/etc/passwd" is rewritten
// from the system's account database so every user-made account points
// there. Domain accounts never belonged in the file and are dropped.
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/support/errno_text.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/account_lines.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kHomesRoot = "/var/services/homes";

// An account line longer than this is not an account line.
constexpr size_t kMaxEntryBuffer = 1 << 20;

// Ids 1024 and above 1025 belong to accounts with a home of their own; 1025
// and the system's ids keep what they have.
bool has_user_home(uid_t uid) { return uid == 1024 || uid > 1025; }

// Writes every account of the system's database to `out`, homes rewritten.
// False, with the reason logged, when an account could not be read or
// written: a partial list must never replace the file.
bool copy_accounts(FILE *out) {
    ::setpwent();
    kest::ScopeExit end_walk([] { ::endpwent(); });
    std::vector<char> buffer(4096);
    while (true) {
        struct passwd entry {};
        struct passwd *result = nullptr;
        int status = ::getpwent_r(&entry, buffer.data(), buffer.size(), &result);
        // The same account is read again into a larger buffer.
        if (status == ERANGE && buffer.size() < kMaxEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status == ENOENT || (status == 0 && result == nullptr)) return true;
        if (status != 0) {
            kest_syslog(LOG_ERR, "%s:%d getpwent_r failed. errno:%d, message:%s", UPDT_HERE, status,
                        kest::errno_text(status).c_str());
            return false;
        }
        if (entry.pw_name == nullptr || *entry.pw_name == '\0' || std::strchr(entry.pw_name, '\\') != nullptr)
            continue;
        std::string home;
        if (has_user_home(entry.pw_uid)) {
            home = std::string(kHomesRoot) + "/" + entry.pw_name;
            entry.pw_dir = home.data();
        }
        if (::putpwent(&entry, out) != 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d putpwent failed. user:%s, errno:%d, message:%m", UPDT_HERE, entry.pw_name,
                        saved);
            return false;
        }
    }
}

}  // namespace

int UPDTRewritePasswdHome(void) {
    char temp_path[128];
    std::snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", kUPDTPasswdFile);
    kest::UniqueFd fd(::mkstemp(temp_path));
    if (!fd) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d mkstemp passwd tmpfile failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    // Until the rename the old file stands and the temporary one goes.
    kest::ScopeExit remove_temp([&temp_path] { ::unlink(temp_path); });
    kest::UniqueFile out(::fdopen(fd.get(), "w"));
    if (!out) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d open passwd tmpfile failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    const int out_fd = fd.release();

    if (!copy_accounts(out.get())) return -1;
    if (std::fflush(out.get()) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fflush failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    if (::fsync(out_fd) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fsync failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    if (::fchmod(out_fd, 0644) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fchmod failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    if (out.close() != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fclose failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    if (::rename(temp_path, kUPDTPasswdFile) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d rename passwd failed. errno:%d, message:%m", UPDT_HERE, saved);
        return -1;
    }
    remove_temp.dismiss();
    return 0;
}
