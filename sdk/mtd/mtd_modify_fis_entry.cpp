// Rewriting one FIS directory entry (appliance kernel request).
#include <syslog.h>

#include <cerrno>

#include <kest/mtd.h>

#include "platform/platform.hpp"
#include "sdk/mtd/mtd_open.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTMTDModifyFISEntry(const char *szDevice, const KESTFISENTRY *pEntry) {
    if (!szDevice || !pEntry) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFd device = kest::mtd::open_for_change(__func__, __LINE__, szDevice);
    if (!device) return -1;
    // The kernel takes the record as its argument and does not change it.
    KESTFISENTRY record = *pEntry;
    if (kest::platform::device_request(device.get(), kest::mtd::kSetFisEntry, &record) != 0) {
        kest_syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, szDevice, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return 0;
}
