// Handing out a uid no user has.
#include <cstdlib>
#include <cstring>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTUserGetFreeUid(KESTUSERDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int start = 0;
    kest::UniqueMalloc<void> value;
    int size = 0;
    int found =
        KESTBDbGet(pDb->pPWDUID, kest::user::kCurrentUidKey, kest::user::kCurrentUidKeyLength, &value.ref(), &size);
    // A stored 4-byte counter is the starting point. When the counter is missing, the largest uid
    // in use is used instead. Any other outcome counts as a read error.
    if (found == 0 && size == sizeof(int32_t)) {
        int32_t current;
        std::memcpy(&current, value.get(), sizeof current);
        start = current;
    } else if (found != 0 && KLIBErrGet() == ERR_KLIB_NOT_FOUND) {
        if (kest::user::largest_uid(pDb, start) != 0) return -1;
    } else {
        KEST_ERR(ERR_KLIB_RECORD_GET);
        return -1;
    }
    // Starts one past the starting point. A start at KEST_USER_UID_LAST, below
    // KEST_USER_UID_FIRST, or zero because nothing was found restarts at KEST_USER_UID_FIRST.
    start = start >= KEST_USER_UID_FIRST && start < KEST_USER_UID_LAST ? start + 1 : KEST_USER_UID_FIRST;
    int uid = start;
    do {
        std::string key = kest::user::uid_key(uid);
        kest::UniqueMalloc<void> names;
        int names_size = 0;
        // A look-up that fails for any reason counts as free.
        if (KESTBDbGet(pDb->pPWDUID, key.c_str(), static_cast<int>(key.size() + 1), &names.ref(), &names_size) != 0)
            return uid;
        // Wraps from LAST to FIRST, so the loop tries every uid in the range once before arriving
        // back at start.
        uid = uid == KEST_USER_UID_LAST ? KEST_USER_UID_FIRST : uid + 1;
    } while (uid != start);
    KEST_ERR(ERR_KLIB_USER_NO_FREE_UID);
    return -1;
}
