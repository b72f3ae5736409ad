#include <kest/file.h>
#include <kest/lock.h>

#include "sdk/file/file_lock_guard.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTINFOSetKeyValue(const char *key, const char *value) {
    if (key == nullptr || value == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The whole read-modify-write under the lock, so concurrent writers of
    // other keys cannot drop this one with their own copy of the file.
    kest::FileLockGuard lock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, 5);
    if (!lock) return -1;
    int written = KLIBFileSetKeyValue("/etc/kestinfo.conf", key, value, KEST_KEY_VALUE_FORMAT);
    int released = lock.unlock();
    return written < 0 || released != 0 ? -1 : 0;
}
