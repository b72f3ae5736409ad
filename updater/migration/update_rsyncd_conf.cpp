// The new rsync daemon must not chroot into the backup modules: the old
// configuration gets "use chroot = no" beside its lock file setting.
#include <sys/stat.h>
#include <syslog.h>

#include <kest/file.h>
#include <kest/netbkp.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kNoChroot = "use chroot = no";
constexpr const char *kLockFile = "lock file =";

}  // namespace

int UpdateRsyncdConf(void) {
    char line[64] = "";
    int found = KLIBFileGetLine(SZF_RSYNCD_CONF, kNoChroot, line, sizeof line, 0);
    if (found < 0) return -1;
    // A configuration without a lock file line gets nothing: there is no
    // place the daemon's global settings are known to be.
    if (found == 0 && KLIBFileAddLine(SZF_RSYNCD_CONF, kLockFile, kNoChroot, OP_ADD_AFTER) < 0) {
        kest_syslog(LOG_ERR,
                    "%s %s(%d) : KLIBFileAddLine(szFile=[%s] szKey=[%s] szLine=[%s] flag=OP_FIND_PREFIX) fail",
                    kUPDTSourceName, __func__, __LINE__, SZF_RSYNCD_CONF, kLockFile, kNoChroot);
        return -1;
    }
    [[maybe_unused]] int ignored = ::chmod(SZF_RSYNCD_CONF, 0644);
    return 0;
}
