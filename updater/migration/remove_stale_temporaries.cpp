// Temporary files that a killed run left beside the files the update
// rewrites ("<file>.XXXXXX" of the safe rewrite and of the home-folder
// rewrite of "/etc/passwd"): the target itself was never touched by them.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"

namespace {

// The files the update rewrites through a temporary file beside them.
constexpr const char *kRewritten[] = {"/etc/group",        "/etc/passwd",         "/etc/shadow",
                                      "/etc/kestinfo.conf", "/etc/crontab",        "/etc/rsyncd.conf",
                                      "/etc/rsyncd.secrets", "/etc/kestuser.conf", "/etc/mail"};

// "<base>." followed by the six letters or digits mkstemp puts in.
bool is_temporary_of(const char *name, const std::string &base) {
    size_t length = std::strlen(name);
    if (length != base.size() + 7 || std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.')
        return false;
    for (size_t at = base.size() + 1; at < length; ++at)
        if (!std::isalnum(static_cast<unsigned char>(name[at]))) return false;
    return true;
}

bool older(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

void UPDTRemoveStaleTemporaries(const timespec &run_start) {
    for (const char *target : kRewritten) {
        std::string path = target;
        std::string dir = path.substr(0, path.rfind('/'));
        std::string base = path.substr(path.rfind('/') + 1);
        kest::UniqueDir listing(::opendir(dir.c_str()));
        if (!listing) continue;
        for (dirent *entry; (entry = ::readdir(listing.get())) != nullptr;) {
            if (!is_temporary_of(entry->d_name, base)) continue;
            std::string temporary = dir + "/" + entry->d_name;
            struct stat status {};
            // One made since this run began belongs to a writer still at work.
            if (::lstat(temporary.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
                !older(status.st_mtim, run_start))
                continue;
            if (::unlink(temporary.c_str()) == 0)
                kest_syslog(LOG_ERR, "%s(%d): removed [%s], left by an interrupted run", __func__, __LINE__,
                            temporary.c_str());
        }
    }
}
