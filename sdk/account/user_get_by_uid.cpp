/*
 * Looks up a user by uid under the shared passwd lock. The uid file gives the upper-cased name,
 * and KESTUserDBGet then reads the record. The lock is released before returning, and a failed
 * release overrides the result.
 */
#include <kest/account.h>
#include <kest/error.h>

#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTUserGetByUID(int uid, KESTUSER **ppUser) {
    if (ppUser == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::userops::LockedUserSet set(kest::userops::kReadLock);
    if (!set.open()) return -1;
    std::string upper;
    int result;
    if (kest::user::get_text(set.db()->pPWDUID, kest::user::uid_key(uid), upper) != 0) {
        // A missing uid key becomes the user-specific not-found code. Other failure codes from
        // get_text stay as they were set.
        if (KLIBErrGet() == ERR_KLIB_NOT_FOUND) KEST_ERR(ERR_KLIB_USER_NOT_FOUND);
        result = -1;
    } else {
        result = KESTUserDBGet(set.db(), upper.c_str(), ppUser);
    }
    if (set.finish() != 0) return -1;
    return result;
}
