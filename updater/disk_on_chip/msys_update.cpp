// The whole flash and configuration part of an update on a disk-on-chip
// appliance, in place of the FIS path of the run sequence.
#include <syslog.h>

#include <array>

#include "sdk/support/log.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/disk_on_chip/msys_update.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/run/finish_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

// Keeps the caller's stage letter and the progress file in step. Later UPDTSetProgress calls pass
// `*pchStage` back, so each percentage is reported under the stage set here last.
void set_stage(char *pchStage, char stage, int percent) {
    *pchStage = stage;
    UPDTSetProgress(stage, percent);
}

}  // namespace

int UPDTMSysUpdate(char *pchStage) {
    // Zeroed room for the eight FIS directory entries. Every later step reads the layout before
    // the update from this one buffer, including the rollback.
    std::array<unsigned char, kest::mtd::kMSysPartitions * kFISEntrySize> entries{};
    set_stage(pchStage, 'P', 0);

    int count = UPDTMSysGetPartitionInfo(entries.data());
    // Nothing has been written yet, so a layout failure ends the run with no rollback.
    if (count < 0) return 18;
    kest_syslog(LOG_ERR, "number of partitions = [%d]", count);
    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries.data(), index);
        kest_syslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", UPDTFISEntryName(entry).text,
                    static_cast<unsigned long>(UPDTFISFlashBase(entry)), static_cast<unsigned long>(UPDTFISSize(entry)),
                    static_cast<unsigned long>(UPDTFISDataLength(entry)));
    }
    UPDTSetProgress(*pchStage, 10);

    if (UPDTMSysInitPatchInfo(entries.data(), count) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to initialize patch info ", __func__, __LINE__);
        return 19;
    }
    UPDTSetProgress(*pchStage, 20);

    // A group update makes no backup here. For the same reason the rollback further down is
    // skipped when it fails.
    if (!gblGroupUpdate && UPDTBackupOldPartition(entries.data(), count) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to backup old patch info ", __func__, __LINE__);
        return 15;
    }
    UPDTSetProgress(*pchStage, 60);

    int code = 0;
    // Set by UPDTMSysDoPatch once the chip has been re-divided, even if the writing then fails. It
    // makes the rollback restore the old division before the partition contents.
    int formatted = 0;
    int patched;
    {
        // Termination is held off only while the flash is written. A request that arrived
        // meanwhile is checked just after and counts as a failed write (code 20).
        UPDTHoldTermination hold;
        patched = UPDTMSysDoPatch(entries.data(), count, &formatted);
    }
    if (patched != 0 || UPDTTerminationRequested(__func__)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", __func__, __LINE__);
        code = 20;
    } else {
        kest_syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
        UPDTSetProgress(*pchStage, 100);
        set_stage(pchStage, 'C', 0);
        // A failed migration leaves `code` at 17. That sends the run into the rollback below even
        // though the new images were written.
        if (!gblGroupUpdate && UPDTUpdateConfig() == -1) code = 17;
    }

    if (code == 0) {
        UPDTJournalStep("done");
        UPDTSetProgress(*pchStage, 100);
        set_stage(pchStage, 'R', 0);
        kest_syslog(LOG_ERR, "Congratulation!! The update has been completed!!");
        UPDTWriteLog("Congratulation!! The update has been completed!!");
    } else if (!gblGroupUpdate) {
        int rolled_back;
        {
            UPDTHoldTermination hold;
            rolled_back = UPDTMSysRollBack(entries.data(), count, formatted);
        }
        if (rolled_back != 0) {
            kest_syslog(LOG_ERR, "%s: UPDTRollBack() fail", __func__);
            // The code returned here is the one tested below. When the rollback fails, the backup
            // folder survives for the next run.
            code = UPDTFlashNotRestored();
        }
        kest_syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", __func__, __LINE__);
    }

    // Runs whether or not the update succeeded.
    UPDTMoveSystemArchive(__func__);
    // The backup set is what the next run restores from when the way back failed.
    if (code != kUPDTFlashNotRestored) UPDTRemoveBackupDir();
    return code;
}
