// The modification time of the mirrored text file, as last built or dumped.
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KESTBDbConfSyncTimeSet(KESTBDB *pDb, time_t t) {
    return kest::bdb::set_int_marker(pDb, KEST_BDB_KEY_SYNC_TIME, KEST_BDB_KEY_SYNC_TIME_LEN,
                                     static_cast<int32_t>(t));
}

int KESTBDbConfSyncTimeGet(KESTBDB *pDb, void **ppBuf, int *pcbBuf) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return KESTBDbGet(pDb, KEST_BDB_KEY_SYNC_TIME, KEST_BDB_KEY_SYNC_TIME_LEN, ppBuf, pcbBuf);
}

}  // extern "C"
