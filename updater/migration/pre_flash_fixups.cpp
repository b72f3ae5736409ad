// Phase 1 of the migration: the fix-ups that must run before the flash is
// touched. Only the FIS directory repair and the FTP port cap can stop the
// update; the others are best effort.
#include <sys/stat.h>
#include <unistd.h>

#include <kest/file.h>

#include "sdk/service/rsyncd.hpp"
#include "updater/flash/recover_fis_dir_table.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"
#include "updater/migration/migration_flags.hpp"

namespace {

// Exit codes of the run sequence for the two steps that can stop it.
constexpr int kExitFisRepair = 20;
constexpr int kExitFtpPortRange = 21;

}  // namespace

int UPDTPreFlashFixups(void) {
    if (gblRecoverFISDirTable == 1 && RecoverFISDirTable_M5XPlus_V284() < 0) return kExitFisRepair;
    if (gblUpdateFTPPassivePortRange == 1 && UpdateFTPPassivePortRange() < 0) return kExitFtpPortRange;
    if (gblUpdateRsyncdConf == 1) {
        UpdateRsyncdConf();
        // Whatever the rewrite did, the secrets get their mode and owner; a
        // failure here is not worth stopping an update for.
        [[maybe_unused]] bool ignored = kest::rsyncd::set_secrets_mode_owner();
    }
    if (gblCheckRsyncdSecrets == 1) CheckAndUpdateRsyncdSecrets();
    if (gblCheckSmmspGroup == 1) CheckAndUpdateSmmspGroup();
    if (gblMigrateUsbBackup == 1) UPDTMigrateUsbBackup();
    if (gblMigrateNetBackup == 1) {
        UPDTMigrateNetBackupConf();
        UPDTMoveNetBackupConfigs();
    }
    if (gblFixCodepage == 1) {
        UPDTFixCodepageKey("codepage");
        UPDTFixCodepageKey("codepage_mediaservice");
        KLIBFileRemoveKey(kUPDTKestInfo, "codepage_apple");
    }
    return 0;
}
