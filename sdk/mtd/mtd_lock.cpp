// Locking and unlocking a whole MTD partition against erase and write.
#include <syslog.h>

#include <cerrno>

#include <kest/mtd.h>

#include "platform/platform.hpp"
#include "sdk/mtd/mtd_open.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The kernel's internal ENOTSUPP, which some MTD drivers (nandsim) let out
// where others answer EOPNOTSUPP.
constexpr int kKernelNotSupported = 524;

// A chip without lock bits answers lock and unlock as unsupported. Nothing on
// it is locked, so an unlock has nothing to do: the erase and write that
// follow go through, and the read-back after the write still proves them.
// Said once per run, not once per partition and attempt.
bool has_no_lock_bits(const char *device, int error) {
    if (error != EOPNOTSUPP && error != kKernelNotSupported) return false;
    static bool said = false;
    if (!said) {
        said = true;
        kest_syslog(LOG_WARNING, "MTD device %s has no lock bits (errno = %d, %s): unlocking is left out", device,
                    error, kest::errno_text(error).c_str());
    }
    return true;
}

}  // namespace

extern "C" int KESTMTDILock(const char *szDevice, int iLock) {
    if (!szDevice) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    erase_info_user whole{};
    kest::UniqueFd device = kest::mtd::open_whole(__func__, __LINE__, szDevice, whole);
    if (!device) return -1;
    unsigned long request = iLock == 1 ? kest::mtd::kLock : kest::mtd::kUnlock;
    if (kest::platform::device_request(device.get(), request, &whole) != 0) {
        if (request == kest::mtd::kUnlock && has_no_lock_bits(szDevice, errno)) return 0;
        kest_syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevice, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return 0;
}

extern "C" int KESTMTDLockPartition(const char *szDevice) { return KESTMTDILock(szDevice, 1); }

extern "C" int KESTMTDUnlockPartition(const char *szDevice) { return KESTMTDILock(szDevice, 0); }
