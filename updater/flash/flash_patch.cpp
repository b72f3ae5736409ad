// The flash write: every partition the plan marks is placed, erased, written
// and read back, and then recorded in the FIS directory.
#include <syslog.h>

#include <string>

#include <kest/mtd.h>

#include "sdk/support/log.hpp"
#include "updater/flash/copy_file.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_progress.hpp"
#include "updater/flash/flash_update.hpp"

namespace {

constexpr int kAttempts = 3;
constexpr int kWriteChunk = 16384;
constexpr int kVerifyChunk = 8192;

// One round of unlock, erase, write and read-back; true when the partition
// holds the image. Messages name the write step `function`.
bool write_partition(const char *device, const std::string &image, uint32_t length, int attempt,
                     const char *function) {
    if (KESTMTDUnlockPartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s: unlock [%s] fail", function, device);
        return false;
    }
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    if (KESTMTDErasePartition(device) != 0) {
        kest_syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", function);
        return false;
    }
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    if (UPDTCopyFile(image.c_str(), device, length, kWriteChunk) != 0) return false;
    kest_syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", KEST_HERE, function, device,
                attempt, kAttempts);
    return UPDTVerifyFile(image.c_str(), device, length, kVerifyChunk) == 0;
}

}  // namespace

int UPDTDoPatch(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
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
        const char *device = SzUPDTGetDeviceByName(patch.part);
        if (!device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (KESTMTDModifyPartitionSize(device, patch.start, patch.size) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            return -1;
        }

        std::string image = std::string(gszPackageDir) + "/" + patch.file;
        bool written = false;
        for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
            gcbProgressDone = done_before;
            UPDTReportFlashProgress();
            written = write_partition(device, image, patch.datalen, attempt, __func__);
        }
        if (!written) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", KEST_HERE, __func__, device,
                        kAttempts);
            return -1;
        }

        KESTFISENTRY placement = UPDTFISRecord(patch.part, patch.start, patch.size, patch.datalen);
        if (KESTMTDModifyFISEntry(gszDevMtdPartition, &placement) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        kest_syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, patch.part);
        done_before += 2 * int64_t{patch.datalen};
    }
    return 0;
}
