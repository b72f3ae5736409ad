// Releasing named locks: one count per call, the last one unlocks.
#include <kest/lock.h>
#include <sys/file.h>

#include <cstdint>
#include <cstdio>

#include "sdk/file/file_lock_table.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KLIBFileUnlock(int bits) {
    const auto wanted = static_cast<std::uint32_t>(bits);
    int result = 0;
    for (kest::file_lock::Row &row : kest::file_lock::table()) {
        if (!row.stream || !(row.bit & wanted)) continue;
        if (row.count > 1) {
            --row.count;
            continue;
        }
        if (flock(fileno(row.stream.get()), LOCK_UN) != 0) {
            KEST_ERR(ERR_KLIB_UNLOCK);
            result = -1;
        }
        // Closing drops the lock even when the unlock failed, so the row is
        // free either way and the table matches the kernel's view.
        if (row.stream.close() != 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            result = -1;
        }
        row.count = 0;
        row.mode = 0;
    }
    return result;
}

}  // extern "C"
