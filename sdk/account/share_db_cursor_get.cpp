// Walking the shares of the record file.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>

#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTShareDBCursorGet(KESTSHAREDB *pShareDb, KESTSHARE **ppShare) {
    if (!pShareDb || !ppShare) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Reserved sections are stored under marker keys: skipped with them.
    kest::account::RecordBuffer key;
    kest::account::RecordBuffer value;
    if (KESTBDbCursorGet(pShareDb->pBDb, 1, &key.data, &key.size, &value.data, &value.size) != 0) return -1;
    return KESTShareDBUnPack(value.data, value.size, ppShare);
}
