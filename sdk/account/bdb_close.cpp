// Closing a record file.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTBDbClose(KESTBDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (pDb->db && pDb->db->close(pDb->db) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->close failed.", KEST_HERE, saved);
        switch (saved) {
        case EIO:
            KEST_ERR(ERR_KLIB_IO);
            break;
        case EINTR:
            KEST_ERR(ERR_KLIB_INTERRUPTED);
            break;
        case ENOSPC:
            KEST_ERR(ERR_KLIB_NO_SPACE);
            break;
        case EROFS:
            KEST_ERR(ERR_KLIB_READ_ONLY);
            break;
        default:
            KEST_ERR(ERR_KLIB_RECORD_PUT);
            break;
        }
        // Records that never reached the file are lost: the caller must not
        // go on as if they had.
        ::close(pDb->fdChecked);
        std::free(pDb);
        return -1;
    }
    ::close(pDb->fdChecked);
    std::free(pDb);
    return 0;
}
