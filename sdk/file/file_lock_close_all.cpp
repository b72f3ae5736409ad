// Forgetting the lock table in a freshly forked child.
#include <kest/lock.h>

#include "sdk/file/file_lock_table.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KLIBFileLockCloseAll(void) {
    int result = 0;
    for (kest::file_lock::Row &row : kest::file_lock::table()) {
        row.count = 0;
        row.mode = 0;
        // No unlock: the lock belongs to the open file the parent still
        // has; closing our copy only stops us from keeping it alive.
        if (row.stream && row.stream.close() != 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            result = -1;
        }
    }
    return result;
}

}  // extern "C"
