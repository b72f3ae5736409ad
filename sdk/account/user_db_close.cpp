// Closing a user record-file set.
#include <kest/user.h>

#include <cstdlib>
#include <initializer_list>

#include "sdk/support/error.hpp"

extern "C" int KESTUserDBClose(KESTUSERDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int result = 0;
    int code = 0;
    // Every non-null file is closed even after a failure, and only the first failure's code is
    // kept and set again at the end, so later closes cannot overwrite it.
    for (KESTBDB *file : {pDb->pPWDName, pDb->pPWDUID, pDb->pPWDSMB, pDb->pPWDKestser, pDb->pPWDShadow}) {
        if (file && KESTBDbClose(file) != 0 && result == 0) {
            result = -1;
            code = KLIBErrGet();
        }
    }
    // The handle is freed whatever the close results were.
    std::free(pDb);
    if (result != 0) KEST_ERR(code);
    return result;
}
