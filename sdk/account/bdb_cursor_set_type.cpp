// Choosing the movement of the next cursor read.
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTBDbCursorSetType(KESTBDB *pDb, int type) {
    if (!pDb || type < KEST_BDB_CUR_AT_KEY || type > KEST_BDB_CUR_PREV) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    pDb->iCursorType = type;
    return 0;
}
