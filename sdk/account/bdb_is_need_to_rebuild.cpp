// Whether a record file still mirrors its text file.
#include "sdk/account/bdb.hpp"

extern "C" int KESTBDbIsNeedToRebuild(KESTBDB *pDb, time_t t) {
    int32_t stored = 0;
    if (kest::bdb::get_int_marker(pDb, KEST_BDB_KEY_SYNC_TIME, KEST_BDB_KEY_SYNC_TIME_LEN, stored) != 0) return -1;
    // Any difference counts, also a text file that became older.
    return stored != static_cast<int32_t>(t) ? 1 : 0;
}
