// The flash write: every partition the plan marks is placed, erased, written
// and read back, and then recorded in the FIS directory.
#include <strings.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <kest/mtd.h>

#include "sdk/support/log.hpp"
#include "updater/flash/copy_file.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_progress.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"

namespace {

constexpr int kAttempts = 3;
constexpr int kWriteChunk = 16384;
constexpr int kVerifyChunk = 8192;

// Before a partition is placed over [start, start + size) and again right
// before it is erased: the partition itself and every one whose old place
// that covers must still have the backup that was read back and recorded,
// or nothing could put them back. Before the placement the copies' file
// status is enough (same file, length and times); before the erase each copy
// is read back in full and hash-compared, as the way back will read it (the
// page cache makes that cheap). Checked only when there is a backup set.
bool backups_cover(const UPDTPATCHINFO &patch, const unsigned char *entries, int count, bool read_back,
                   const char *function) {
    const std::vector<UPDTJournalBackup> &backups = UPDTJournalBackups();
    if (backups.empty()) return true;
    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        UPDTFISName name = UPDTFISEntryName(entry);
        bool same = strcasecmp(name.text, patch.part) == 0;
        bool covered = uint64_t{patch.start} < uint64_t{UPDTFISFlashBase(entry)} + UPDTFISSize(entry) &&
                       uint64_t{UPDTFISFlashBase(entry)} < uint64_t{patch.start} + patch.size;
        if (!same && !covered) continue;
        bool sound = false;
        for (const UPDTJournalBackup &backup : backups)
            if (backup.name == name.text)
                sound = read_back ? UPDTBackupIsSound(backup) : UPDTBackupUnchanged(backup);
        if (!sound) {
            kest_syslog(LOG_ERR, "%s(%d): the backup of [%s] cannot be read or has changed; [%s] is not written",
                        function, __LINE__, name.text, patch.part);
            return false;
        }
    }
    return true;
}

enum class Round { written, failed, stop };

// One round of unlock, erase, write and read-back: written when the
// partition holds the image, stop when a backup it needs can no longer be
// read (no further round may erase). Messages name the write step `function`.
Round write_partition(const UPDTPATCHINFO &patch, int record, const char *device, const UPDTPackageFile &image,
                      int attempt, const unsigned char *entries, int count, const char *function) {
    const uint32_t length = patch.datalen;
    if (UPDTJournalStep("erase 0x%X 0x%X %s", record, attempt, patch.part) != 0) return Round::stop;
    if (KESTMTDUnlockPartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s: unlock [%s] fail", function, device);
        return Round::failed;
    }
    if (!backups_cover(patch, entries, count, true, function)) return Round::stop;
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    if (KESTMTDErasePartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", function);
        return Round::failed;
    }
    if (UPDTJournalStep("write 0x%X 0x%X %s", record, attempt, patch.part) != 0) return Round::stop;
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    if (UPDTCopyPinnedFile(image, device, length, kWriteChunk) != 0) return Round::failed;
    if (UPDTJournalStep("verify 0x%X 0x%X %s", record, attempt, patch.part) != 0) return Round::stop;
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    // Read back against the checked digest, not the file: a file changed in
    // place after the check fails here and is never called written.
    const bool same = UPDTVerifyDigest(device, length, UPDTPackageFileDigest(image), image.name.c_str(),
                                       kVerifyChunk) == 0;
    return same ? Round::written : Round::failed;
}

}  // namespace

int UPDTDoPatch(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    // An empty image can never be written (nor read back): said and failed
    // here, before any partition is placed or erased for it.
    for (int record = 0; record < giPartitionCount; ++record)
        if (gPatchTable[record].fneedupdate && gPatchTable[record].datalen == 0) {
            kest_syslog(LOG_ERR, "%s(%d): image [%s] is empty: nothing is written", __func__, __LINE__,
                        gPatchTable[record].file);
            return -1;
        }
    if (UPDTNeedResize(gPatchTable, giPartitionCount)) {
        kest_syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        if (ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount) != 0) {
            kest_syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }

    gcbProgressTotal = 0;
    for (int record = 0; record < giPartitionCount; ++record)
        if (gPatchTable[record].fneedupdate) gcbProgressTotal += 2 * int64_t{gPatchTable[record].datalen};

    int64_t done_before = 0;
    for (int record = 0; record < giPartitionCount; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        if (!patch.fneedupdate) {
            kest_syslog(LOG_ERR, "%s: skip updating [%s]", __func__, patch.part);
            continue;
        }
        // A termination request held during the last partition stops the
        // write here, between partitions.
        if (UPDTTerminationRequested(__func__)) return -1;
        const char *device = SzUPDTGetDeviceByName(patch.part);
        if (!device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (!backups_cover(patch, entries, count, false, __func__)) return -1;
        if (UPDTJournalStep("place 0x%X 0x%08X 0x%08X %s", record, patch.start, patch.size, patch.part) != 0)
            return -1;
        if (KESTMTDModifyPartitionSize(device, patch.start, patch.size) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            UPDTJournalStep("refused %s", patch.part);  // the kernel moved nothing
            return -1;
        }
        if (UPDTJournalStep("placed %s", patch.part) != 0) return -1;

        const UPDTPackageFile *image = UPDTPackageFileFind(patch.file);
        if (!image || image->size != patch.datalen) {
            kest_syslog(LOG_ERR, "%s(%d): image [%s] is not the one the plan was made for", __func__, __LINE__,
                        patch.file);
            return -1;
        }
        Round round = Round::failed;
        for (int attempt = 0; attempt < kAttempts && round == Round::failed; ++attempt) {
            gcbProgressDone = done_before;
            UPDTReportFlashProgress();
            round = write_partition(patch, record, device, *image, attempt, entries, count, __func__);
        }
        if (round == Round::stop) return -1;
        if (round != Round::written) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", KEST_HERE, __func__, device,
                        kAttempts);
            return -1;
        }

        if (UPDTJournalStep("fis 0x%X %s", record, patch.part) != 0) return -1;
        KESTFISENTRY placement = UPDTFISRecord(patch.part, patch.start, patch.size, patch.datalen);
        if (KESTMTDModifyFISEntry(gszDevMtdPartition, &placement) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        kest_syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, patch.part);
        done_before += 2 * int64_t{patch.datalen};
    }
    if (UPDTTerminationRequested(__func__)) return -1;
    return UPDTJournalStep("written");
}
