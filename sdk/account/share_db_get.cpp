// Reading one share from the record file.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>

#include "sdk/account/record_buffer.hpp"
#include "sdk/account/share_db.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTShareDBGet(KESTSHAREDB *pShareDb, const char *szName, KESTSHARE **ppShare) {
    if (!pShareDb || !szName || !ppShare) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char upper[kest::share::kUpperSize];
    // This is the same upper-cased key that Delete uses, so the lookup ignores letter case.
    int upper_length = kest::share::share_key(szName, upper);
    if (upper_length < 0) return -1;
    kest::account::RecordBuffer value;
    if (KESTBDbGet(pShareDb->pBDb, upper, upper_length, &value.data, &value.size) != 0) {
        // Only a missing record becomes ERR_KEST_SHARE_NOT_FOUND; any other failure keeps its own
        // code.
        if (KLIBErrGet() == ERR_KLIB_NOT_FOUND) KEST_ERR(ERR_KEST_SHARE_NOT_FOUND);
        return -1;
    }
    // A record already in *ppShare is handed over for reuse, sized by its cbAlloc.
    return KESTShareDBUnPack(value.data, value.size, ppShare);
}
