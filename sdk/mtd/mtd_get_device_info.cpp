// The geometry of one MTD partition.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include <kest/mtd.h>

#include "platform/platform.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

// Fills pInfo with the partition's mtd_info_user from kGetInfo, on a read-only descriptor. cbInfo
// must hold at least that structure; a larger buffer is accepted.
extern "C" int KESTMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo) {
    if (!szDevice || !pInfo || cbInfo < static_cast<int>(sizeof(mtd_info_user))) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The whole buffer is zeroed first, so bytes past the structure stay zero and an open failure
    // leaves zeros.
    std::memset(pInfo, 0, static_cast<size_t>(cbInfo));
    kest::UniqueFd device(::open(szDevice, O_RDONLY));
    if (!device) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    if (kest::platform::device_request(device.get(), kest::mtd::kGetInfo, pInfo) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return 0;
}
