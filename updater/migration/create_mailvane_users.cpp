// The mail package runs as its own accounts and groups: "postfix" and
// "dovecot" each with an account and a group, "maildrop" as a group only.
#include <syslog.h>

#include "sdk/support/log.hpp"
#include "updater/migration/account_lines.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

// Pairs a group name, checked with UPDTGroupKnown, with the full "/etc/group" line that is added
// when that name is not yet known.
struct ServiceGroup {
    const char *name;
    const char *line;
};

constexpr ServiceGroup kGroups[] = {
    {"postfix", "postfix:x:125:postfix"},
    {"maildrop", "maildrop:x:126:"},
    {"dovecot", "dovecot:x:143:dovecot"},
};

// The fourth passwd field (125, 143) is the gid of the same-named group in kGroups, which the
// first loop adds before any account.
constexpr UPDTServiceAccount kAccounts[] = {
    {"postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin", "postfix:*:10933:0:99999:7:::"},
    {"dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin", "dovecot:*:10933:0:99999:7:::"},
};

}  // namespace

int UPDTCreateMailvaneUsers(void) {
    for (const ServiceGroup &group : kGroups) {
        // A group already present is skipped, so a rerun adds no duplicate line.
        if (UPDTGroupKnown(group.name)) continue;
        if (!UPDTAddAccountLine(kUPDTGroupFile, group.line)) {
            kest_syslog(LOG_ERR, "%s:%d Failed to KLIBFileAddLine in to /etc/group.", UPDT_HERE);
            // Stops at the first failed group; groups added before it stay, and no account is
            // added.
            return -1;
        }
    }
    for (const UPDTServiceAccount &account : kAccounts) {
        const UPDTAccountAdded added = UPDTAddServiceAccount(account);
        // Any result other than the two failure values counts as success.
        if (added == UPDTAccountAdded::kPasswdFailed) {
            kest_syslog(LOG_ERR, "%s:%d Failed to KLIBFileAddLine in to /etc/passwd.", UPDT_HERE);
            return -1;
        }
        if (added == UPDTAccountAdded::kShadowFailed) {
            kest_syslog(LOG_ERR, "%s:%d Failed to KLIBFileAddLine in to /etc/shadow.", UPDT_HERE);
            return -1;
        }
    }
    return 0;
}
