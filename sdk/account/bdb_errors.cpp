// The library error codes of failed record-store calls, and the copy of a
// returned record into the caller's buffer.
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::bdb {

int read_error(int saved_errno) {
    switch (saved_errno) {
    case EIO:
        return ERR_KLIB_IO;
    case EINTR:
        return ERR_KLIB_INTERRUPTED;
    default:
        return ERR_KLIB_RECORD_GET;
    }
}

int write_error(int saved_errno) {
    switch (saved_errno) {
    case EIO:
        return ERR_KLIB_IO;
    case EINTR:
        return ERR_KLIB_INTERRUPTED;
    case ENOSPC:
        return ERR_KLIB_NO_SPACE;
    default:
        return ERR_KLIB_RECORD_PUT;
    }
}

int delete_error(int saved_errno) {
    return saved_errno == EIO || saved_errno == EINTR || saved_errno == ENOSPC ? write_error(saved_errno)
                                                                               : ERR_KLIB_RECORD_DEL;
}

int copy_out(const DBT &item, void **buffer, int *size) {
    if (item.size > INT32_MAX - 1) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    int length = static_cast<int>(item.size);
    // An empty record still needs a buffer the caller can hold.
    int need = length > 0 ? length : 1;
    if ((!*buffer || *size < need) && KESTCheckAndRealloc(buffer, size, need) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTCheckAndRealloc failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (length > 0) std::memcpy(*buffer, item.data, item.size);
    *size = length;
    return 0;
}

}  // namespace kest::bdb
