// The flash plan of a disk-on-chip: record i of the patch table from entry i
// of the chip's layout, counted in the chip's 16384-byte units.
#include <syslog.h>

#include <cstdint>

#include "sdk/mtd/msys_requests.hpp"
#include "sdk/support/log.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/run/run_state.hpp"

int UPDTMSysInitPatchInfo(const unsigned char *pEntries, int count) {
    // Record i reads entry i: fewer entries than records would be read past.
    if (!pEntries || count < kest::mtd::kMSysPartitions || giPartitionCount != kest::mtd::kMSysPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = kest::mtd::kMSysUnitSize;
    kest_syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes",
                static_cast<int>(kest::mtd::kMSysUnits), static_cast<int>(gEraseBlockSize));

    uint64_t total = 0;
    for (int record = 0; record < kest::mtd::kMSysPartitions; ++record) {
        UPDTPATCHINFO &patch = gPatchTable[record];
        uint64_t nblock = UPDTFillPatchRecord(patch, UPDTFISEntryAt(pEntries, record), __func__, __LINE__);
        kest_syslog(LOG_ERR,
                    "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
                    "balance[%d] fneedupdate[%d]",
                    patch.part, patch.file, patch.start, static_cast<int>(patch.size), patch.datalen,
                    static_cast<int>(nblock), patch.balance, patch.fneedupdate);
        total += nblock;
    }

    if (total > kest::mtd::kMSysUnits) {
        kest_syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)", __func__,
                    __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}
