// The mark of a record file replaced by a rebuilt copy.
#include "sdk/account/bdb.hpp"

extern "C" {

int KESTBDbDeprecatedSet(KESTBDB *pDb, int value) {
    return kest::bdb::set_int_marker(pDb, KEST_BDB_KEY_DEPRECATED, KEST_BDB_KEY_DEPRECATED_LEN, value);
}

int KESTBDbDeprecatedGet(KESTBDB *pDb) {
    int32_t value = 0;
    if (kest::bdb::get_int_marker(pDb, KEST_BDB_KEY_DEPRECATED, KEST_BDB_KEY_DEPRECATED_LEN, value) != 0) return -1;
    return value;
}

}  // extern "C"
