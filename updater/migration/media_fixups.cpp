// Phase 2 of the migration, after the new images are written: the photo
// index folders and the media databases.
#include <syslog.h>

#include <cstdlib>

#include <kest/proc.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"

void UPDTMediaFixups(void) {
    if (gblFixPhotoEaDirMode != 0) {
        // The indexer of the new firmware runs as another user and must be
        // able to write every index folder.
        [[maybe_unused]] int ignored = UPDTSystem(
            "/usr/bin/find /var/services/photo/ -type d -name @eaDir -exec /bin/chmod -R 777 \"{}\" \\;");
    }
    if (giPhotoDbFix > 0 || gblDropMediaServerDb == 1 || gblDumpPgsqlDatabases == 1) {
        if (KLIBProcExec("/usr/kest/etc/rc.d/S20pgsql.sh", "start", nullptr, nullptr, nullptr) < 0)
            kest_syslog(LOG_ERR, "%s: %d: failed to start postgre database.", UPDT_HERE);
        // The server may have come up anyway; the upgrade checks nothing.
        UPDTUpgradePhotoDb();
    }
}
