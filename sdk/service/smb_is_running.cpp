// Whether the Windows file service is switched on.
#include <kest/file.h>
#include <kest/lock.h>
#include <kest/smb.h>
#include <strings.h>

#include "sdk/file/file_lock_guard.hpp"

namespace {

constexpr int kLockTimeout = 10;

}  // namespace

extern "C" int KESTSmbIsRunning(void) {
    kest::FileLockGuard lock(KLIB_LOCK_KESTINFO | KLIB_LOCK_SH_NB, kLockTimeout);
    // Without the lock the answer is 0, the same as a switched-off service.
    if (!lock) return 0;
    char value[20] = {};
    // A failed or empty read of the key also answers 0.
    if (KLIBFileGetKeyValue("/etc/kestinfo.conf", "runsamba", value, sizeof value, 0) <= 0) return 0;
    // The match ignores case: "YES" and "Yes" both count as on.
    return ::strcasecmp(value, "yes") == 0 ? 1 : 0;
}
