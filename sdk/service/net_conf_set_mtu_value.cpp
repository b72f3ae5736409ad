// Recording an interface's MTU setting in the main settings file.
#include <syslog.h>

#include <cstdio>

#include <kest/file.h>
#include <kest/lock.h>
#include <kest/net.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

constexpr int kLockTimeout = 5;

}  // namespace

extern "C" int KESTNetConfSetMTUValue(const char *szMTU, const char *szName) {
    if (!szMTU || !szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The key has a 12-byte home; a longer name must not write a cut key
    // that belongs to another interface.
    char key[12];
    int length = std::snprintf(key, sizeof key, "%s_mtu", szName);
    if (length < 0 || static_cast<size_t>(length) >= sizeof key) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }

    if (KLIBFileLock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, kLockTimeout) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to lock kestinfo(%X)", KEST_HERE, KLIBErrGet());
        return -1;
    }
    int result = 0;
    if (KLIBFileSetKeyValue("/etc/kestinfo.conf", key, szMTU, KEST_KEY_VALUE_FORMAT) < 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to set MTU value(%X)", KEST_HERE, KLIBErrGet());
        result = -1;
    }
    if (KLIBFileUnlock(KLIB_LOCK_KESTINFO) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to unlock kestinfo(%X)", KEST_HERE, KLIBErrGet());
        result = -1;
    }
    return result;
}
