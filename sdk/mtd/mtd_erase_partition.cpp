// Erasing a whole MTD partition.
#include <syslog.h>

#include <cerrno>

#include <kest/mtd.h>

#include "platform/platform.hpp"
#include "sdk/mtd/mtd_open.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

// Erases the whole partition named by szDevice. open_whole opens it read-write and sets `whole` to
// start 0 and the partition's full size, the range kErase then takes. Returns 0, or -1 with the
// error logged and set.
extern "C" int KESTMTDErasePartition(const char *szDevice) {
    if (!szDevice) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    erase_info_user whole{};
    kest::UniqueFd device = kest::mtd::open_whole(__func__, __LINE__, szDevice, whole);
    // open_whole has already logged and set the error.
    if (!device) return -1;
    if (kest::platform::device_request(device.get(), kest::mtd::kErase, &whole) != 0) {
        kest_syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szDevice, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return 0;
}
