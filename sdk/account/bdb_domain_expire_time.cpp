// The load time of the domain accounts held in a record file.
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KESTBDbDomainExpireTimeSet(KESTBDB *pDb) {
    return kest::bdb::set_int_marker(pDb, KEST_BDB_KEY_EXPIRE_TIME, KEST_BDB_KEY_EXPIRE_TIME_LEN,
                                     static_cast<int32_t>(::time(nullptr)));
}

int KESTBDbDomainExpireTimeGet(KESTBDB *pDb, void **ppBuf, int *pcbBuf) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return KESTBDbGet(pDb, KEST_BDB_KEY_EXPIRE_TIME, KEST_BDB_KEY_EXPIRE_TIME_LEN, ppBuf, pcbBuf);
}

}  // extern "C"
