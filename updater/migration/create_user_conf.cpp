// The new firmware keeps each user's privileges and mail address in
// "/etc/kestuser.conf"; older builds had no such file. It is made from the
// user-made accounts, the download privilege from the download setting and
// the address from "/etc/mail".
#include <sys/stat.h>
#include <syslog.h>

#include <kest/account.h>
#include <kest/error.h>
#include <kest/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kUserConf = "/etc/kestuser.conf";
constexpr const char *kMailFile = "/etc/mail";

// The privilege every user gets; the download service adds its bit.
constexpr int kPrivilegeBase = 3;
constexpr int kPrivilegeDownload = 8;

int privilege_number() {
    char enabled[4] = "";
    if (KLIBFileGetKeyValue(kUPDTKestInfo, "download_enabled", enabled, sizeof enabled, 0) == -1) {
        kest_syslog(LOG_ERR, "%s:%d KLIBFileGetKeyValue failed. kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
        return kPrivilegeBase;
    }
    return std::strcmp(enabled, "yes") == 0 ? kPrivilegeBase | kPrivilegeDownload : kPrivilegeBase;
}

// Writes one line per user-made account; false (logged) when a line could
// not be written.
bool write_lines(FILE *out, const KESTLOCALUSERINFO *users, int privilege) {
    for (const KESTLOCALUSERINFO *user = users; user != nullptr; user = user->next) {
        if (user->uid <= 1025) continue;
        char mail[1024] = "";
        int found = KLIBFileGetKeyValue(kMailFile, user->szName, mail, sizeof mail, 0);
        if (found == -1)
            kest_syslog(LOG_ERR, "%s:%d KLIBFileGetKeyValue failed. kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
        if (found <= 0) *mail = '\0';
        if (std::fprintf(out, "%s:%d:%s\n", user->szName, privilege, mail) < 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d fprintf failed. errno:%d, message:%m", UPDT_HERE, saved);
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTCreateUserConf(void) {
    // Written beside and renamed into place: a failure leaves the file as
    // it was, never half-written.
    kest::file::SafeRewrite rewrite;
    if (rewrite.inspect_path(kUserConf, 0644) != 0 || rewrite.begin(kUserConf) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d open %s failed. errno:%d, message:%m", UPDT_HERE, kUserConf, saved);
        return -1;
    }
    const int privilege = privilege_number();

    KESTLOCALUSERINFO *users = nullptr;
    if (KESTLocalUserInfoEnum(&users) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTLocalUserInfoEnum failed. kesterr=[0x%04X]", UPDT_HERE, KLIBErrGet());
        return -1;
    }
    kest::ScopeExit release([&users] { KESTLocalUserInfoFree(&users); });
    if (!write_lines(rewrite.out(), users, privilege)) return -1;
    if (rewrite.commit() != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d write %s failed. errno:%d, message:%m", UPDT_HERE, kUserConf, saved);
        return -1;
    }
    if (::chmod(kUserConf, 0644) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fchmod failed. errno:%d, message:%m", UPDT_HERE, saved);
    }
    return 0;
}
