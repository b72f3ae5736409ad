// Rebuild progress of a running md array, from the appliance kernel.
#include <syslog.h>

#include <cerrno>

#include <kest/raid.h>

#include "platform/platform.hpp"
#include "sdk/raid/raid_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

// fd must be an open md device.
extern "C" int KESTRaidSyncStatusGet(int fd, KESTRAIDSYNC *pSync) {
    if (fd < 0 || !pSync) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::raid::SyncWords words{};
    // ENODEV sets ERR_KLIB_NO_DEVICE without a log line; other failures log errno.
    if (kest::platform::device_request(fd, kest::raid::kGetSyncStatus, words) != 0) {
        if (errno == ENODEV) {
            KEST_ERR(ERR_KLIB_NO_DEVICE);
            return -1;
        }
        kest_syslog(LOG_DEBUG, "%s:%d Failed to ioctl for sync status, errno=%m", KEST_HERE);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    // The words are active, current and total: {1, 500, 1000} gives progress 500 of 1000, while an
    // active rebuild with current 0 reports no progress.
    if (words[0] == 0) {
        *pSync = {KEST_RAID_SYNC_IDLE, 0, 0};
    } else if (words[1] != 0) {
        *pSync = {KEST_RAID_SYNC_PROGRESS, static_cast<int>(words[1]), static_cast<int>(words[2])};
    } else {
        *pSync = {KEST_RAID_SYNC_NO_PROGRESS, 0, 0};
    }
    return 0;
}
