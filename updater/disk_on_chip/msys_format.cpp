// Re-dividing the disk-on-chip: a format with all its units, then the new
// partition sizes.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.hpp"
#include "sdk/mtd/msys_requests.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"

int UPDTMSysFormat(const uint32_t *pUnits, int count, int *pfFormatted) {
    if (!pUnits || count != kest::mtd::kMSysPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    kest::UniqueFd chip(::open(kest::mtd::kMSysControlDevice, O_RDWR | O_CLOEXEC));
    if (!chip) {
        kest_syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // The kernel takes the number of units as the argument itself.
    void *units = reinterpret_cast<void *>(static_cast<uintptr_t>(kest::mtd::kMSysUnits));
    if (kest::platform::device_request(chip.get(), kest::mtd::kMSysFormat, units) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // From here on the chip holds nothing of what it held: whoever puts it
    // back must divide it again, whether or not the division below succeeds.
    if (pfFormatted) *pfFormatted = 1;
    uint32_t partitions[kest::mtd::kMSysPartitions];
    std::memcpy(partitions, pUnits, sizeof partitions);
    if (kest::platform::device_request(chip.get(), kest::mtd::kMSysPartition, partitions) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
