// The FTP service runs as the group "ftp" and the accounts "ftp" and
// "anonymous" (id 21). Holders of those names that an administrator made
// (ids above 1024) are first copied under free names, so their owners keep
// a login of their own.
#include <grp.h>
#include <syslog.h>

#include <kest/account.h>
#include <kest/group.h>

#include <cstdio>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/account_lines.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kFtpGroupLine = "ftp:x:21:nobody,ftp,nobody";

constexpr UPDTServiceAccount kFtpAccounts[] = {
    {"anonymous", "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin", "anonymous:*:10933:0:99999:7:::"},
    {"ftp", "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin", "ftp:*:10933:0:99999:7:::"},
};

// Copies an administrator's group "ftp" to the first free name ftp1 ...
// ftp63, members and gid included. Returns 0, or -1.
int copy_user_made_ftp_group() {
    char free_name[8] = "";
    for (int i = 1; i <= 63 && *free_name == '\0'; ++i) {
        char candidate[sizeof free_name];
        std::snprintf(candidate, sizeof candidate, "ftp%d", i);
        if (!UPDTGroupKnown(candidate)) std::snprintf(free_name, sizeof free_name, "%s", candidate);
    }
    if (*free_name == '\0') return -1;
    kest::UniqueMalloc<KESTGROUP> group;
    if (KESTGroupGet("ftp", &group.ref()) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTGroupGet() group [ftp].", UPDT_HERE);
        return -1;
    }
    group.get()->szName = free_name;
    // The copy is made under the group's own gid, so its files stay with it.
    if (KESTGroupSet(nullptr, group.get()) != 0)
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTGroupSet() group [%s]. kesterr=[0x%04X]", UPDT_HERE, free_name,
                    KLIBErrGet());
    return 0;
}

}  // namespace

int UPDTAddFtpAccounts(void) {
    const struct group *ftp = ::getgrnam("ftp");
    if (ftp != nullptr && ftp->gr_gid > 1024 && copy_user_made_ftp_group() != 0) return -1;
    if (UPDTRelocateReservedUser("ftp") < 0 || UPDTRelocateReservedUser("anonymous") < 0) return -1;

    if (!UPDTGroupKnown("ftp") && !UPDTAddAccountLine(kUPDTGroupFile, kFtpGroupLine)) {
        kest_syslog(LOG_ERR, "%s:%d Failed to KLIBFileAddLine in to /etc/group.", UPDT_HERE);
        return -1;
    }
    for (const UPDTServiceAccount &account : kFtpAccounts) {
        const UPDTAccountAdded added = UPDTAddServiceAccount(account);
        if (added == UPDTAccountAdded::kPasswdFailed) {
            kest_syslog(LOG_ERR, "%s:%d Failed to KLIBFileAddLine in to /etc/passwd.", UPDT_HERE);
            return -1;
        }
        if (added == UPDTAccountAdded::kShadowFailed) {
            kest_syslog(LOG_ERR, "%s (%d) Failed to KLIBFileAddLine in to /etc/shadow.", UPDT_HERE);
            return -1;
        }
    }
    return 0;
}
