// Deleting a share from the record file.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>

#include "sdk/account/share_db.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTShareDBDelete(KESTSHAREDB *pShareDb, const char *szName) {
    if (!pShareDb || !szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char upper[kest::share::kUpperSize];
    // Records are keyed by the upper-cased name, with its NUL counted, so "Public" and "PUBLIC"
    // delete the same record. A name that cannot become a key fails here.
    int upper_length = kest::share::share_key(szName, upper);
    if (upper_length < 0) return -1;
    return KESTBDbDelete(pShareDb->pBDb, upper, upper_length);
}
