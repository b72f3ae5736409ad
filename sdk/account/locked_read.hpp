// Internal: a read of the account databases under their locks.
#pragma once

#include <kest/error.h>

#include "sdk/file/file_lock_guard.hpp"
#include "sdk/support/error.hpp"

namespace kest::account {

// Runs `read` (returning 0 or -1) holding the locks of `lock_word` (5-second
// wait). Returns its result, or -1 with 0x0400 when the locks cannot be
// taken or 0x0500 when they cannot be released.
template <typename Read>
int locked_read(int lock_word, Read read) {
    FileLockGuard lock(lock_word, 5);
    if (!lock) {
        KEST_ERR(ERR_KLIB_LOCK);
        return -1;
    }
    int result = read();
    if (lock.unlock() != 0) {
        KEST_ERR(ERR_KLIB_UNLOCK);
        return -1;
    }
    return result;
}

}  // namespace kest::account
