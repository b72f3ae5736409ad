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
    for (KESTBDB *file : {pDb->pPWDName, pDb->pPWDUID, pDb->pPWDSMB, pDb->pPWDKestser, pDb->pPWDShadow})
        if (file) KESTBDbClose(file);
    std::free(pDb);
    return 0;
}
