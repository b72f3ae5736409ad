/*
 * Shared opening of MTD devices. open_for_change opens a device read-write, logging under the
 * caller's function and line and setting the open error. open_whole adds a kGetInfo query and
 * turns the partition's size into an erase range covering all of it, for erase and lock requests.
 * An empty UniqueFd means failure with the error already recorded.
 */
#include "sdk/mtd/mtd_open.hpp"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::mtd {

UniqueFd open_for_change(const char *function, int line, const char *device) {
    UniqueFd fd(::open(device, O_RDWR));
    if (!fd) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", function, line, device, errno);
        KEST_ERR(ERR_KLIB_OPEN);
    }
    return fd;
}

UniqueFd open_whole(const char *function, int line, const char *device, erase_info_user &whole) {
    UniqueFd fd = open_for_change(function, line, device);
    if (!fd) return fd;
    mtd_info_user info{};
    if (platform::device_request(fd.get(), kGetInfo, &info) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", function, line, device,
                    errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        // The empty guard reports failure; fd closes the descriptor as it goes.
        return UniqueFd();
    }
    whole.start = 0;
    whole.length = info.size;
    return fd;
}

}  // namespace kest::mtd
