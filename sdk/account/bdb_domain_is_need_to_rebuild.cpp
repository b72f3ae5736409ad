// Whether the domain accounts of a record file must be loaded again.
#include <ctime>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTBDbDomainIsNeedToRebuild(KESTBDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return 0;
    }
    auto now = static_cast<int32_t>(::time(nullptr));
    int32_t loaded = 0;
    if (kest::bdb::get_int_marker(pDb, KEST_BDB_KEY_EXPIRE_TIME, KEST_BDB_KEY_EXPIRE_TIME_LEN, loaded) != 0)
        return KLIBErrGet() == ERR_KLIB_NOT_FOUND ? 1 : 0;
    // Unsigned, so a load time in the future counts as expired too.
    uint32_t age = static_cast<uint32_t>(now) - static_cast<uint32_t>(loaded);
    return age > KEST_BDB_DOMAIN_EXPIRE_SECONDS ? 1 : 0;
}
