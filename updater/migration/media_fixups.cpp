// Phase 2 of the migration, after the new images are written: the photo
// index folders and the media databases.
#include <syslog.h>

#include <cstdlib>
#include <filesystem>

#include <kest/proc.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"

namespace {

namespace fs = std::filesystem;

// What `find /var/services/photo/ -type d -name @eaDir -exec chmod -R 777
// {} \;` did, in this process: every index folder and everything in it
// becomes 0777; links are neither followed nor changed, and what cannot be
// read or changed is passed over.
void open_index_folders(const char *photo) {
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(photo, fs::directory_options::skip_permission_denied, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error) break;
        if (entry->is_symlink(error) || !entry->is_directory(error) || entry->path().filename() != "@eaDir") continue;
        fs::permissions(entry->path(), fs::perms::all, error);
        for (auto inside = fs::recursive_directory_iterator(entry->path(), fs::directory_options::skip_permission_denied, error);
             inside != fs::recursive_directory_iterator(); inside.increment(error)) {
            if (error) break;
            if (!inside->is_symlink(error)) fs::permissions(inside->path(), fs::perms::all, error);
        }
        error.clear();
    }
}

}  // namespace

void UPDTMediaFixups(void) {
    // The indexer of the new firmware runs as another user and must be able
    // to write every index folder.
    if (gblFixPhotoEaDirMode != 0) open_index_folders("/var/services/photo/");
    if (giPhotoDbFix > 0 || gblDropMediaServerDb == 1 || gblDumpPgsqlDatabases == 1) {
        if (KLIBProcExec("/usr/kest/etc/rc.d/S20pgsql.sh", "start", nullptr, nullptr, nullptr) < 0)
            kest_syslog(LOG_ERR, "%s: %d: failed to start postgre database.", UPDT_HERE);
        // The server may have come up anyway; the upgrade checks nothing.
        UPDTUpgradePhotoDb();
    }
}
