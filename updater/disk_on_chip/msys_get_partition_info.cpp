// The disk-on-chip's layout as the kernel reports it, in the shape of a FIS
// directory so that the shared plan and backup can work on it.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"
#include "sdk/mtd/msys_requests.hpp"
#include "sdk/support/byte_order.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/run/run_state.hpp"

int UPDTMSysGetPartitionInfo(unsigned char *pEntries) {
    // Partition i is named by patch record i: only the eight-record table
    // covers the chip.
    if (!pEntries || giPartitionCount != kest::mtd::kMSysPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    kest::UniqueFd chip(::open(kest::mtd::kMSysControlDevice, O_RDWR | O_CLOEXEC));
    if (!chip) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    kest::mtd::MSysPartitionInfo layout[kest::mtd::kMSysPartitions];
    std::memset(layout, 0, sizeof layout);
    if (kest::platform::device_request(chip.get(), kest::mtd::kMSysQuery, layout) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__, errno);
        return -1;
    }

    uint32_t flash_base = 0;
    for (int index = 0; index < kest::mtd::kMSysPartitions; ++index) {
        unsigned char *entry = pEntries + static_cast<size_t>(index) * kFISEntrySize;
        std::memset(entry, 0, kFISEntrySize);
        std::memcpy(entry, gPatchTable[index].part, strnlen(gPatchTable[index].part, kFISNameSize - 1));
        kest::store_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE, flash_base);
        kest::store_be32(entry + KESTMTD_FIS_OFF_SIZE, layout[index].size);
        kest::store_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH, layout[index].data_length);
        flash_base += layout[index].size;
    }
    return kest::mtd::kMSysPartitions;
}
