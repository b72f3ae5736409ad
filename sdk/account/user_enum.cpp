#include <kest/account.h>
#include <kest/error.h>
#include <kest/szlist.h>

#include <string>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTUserEnum(KLIBSzList **ppList, int type) {
    constexpr int kKnown = KEST_USER_ENUM_LOCAL | KEST_USER_ENUM_DOMAIN | KEST_USER_ENUM_DOMAIN_USED;
    // The list must already be allocated, and `type` must carry at least one known bit. Unknown
    // bits alongside a known one are ignored.
    if (ppList == nullptr || *ppList == nullptr || (type & kKnown) == 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int count = 0;
    if (type & KEST_USER_ENUM_DOMAIN_USED) {
        count = KESTUserPushDUserUsed(ppList);
        if (count < 0) return -1;
    }
    const int walked = type & (KEST_USER_ENUM_LOCAL | KEST_USER_ENUM_DOMAIN);
    // A request for used domain users alone never opens or locks the user set.
    if (walked == 0) return count;

    kest::userops::LockedUserSet set(kest::userops::kReadLock);
    if (!set.open()) return -1;
    int result = kest::userops::walk_listed_users(set.db(), walked, [&](const kest::userops::ListedUser &user) {
        if (KLIBSzListPush(ppList, std::string(user.name).c_str()) < 0) return false;
        ++count;
        return true;
    });
    // finish() runs even when the walk failed. Names pushed before a failure stay in the list, but
    // the count is returned only when both the walk and finish() succeed.
    if (set.finish() != 0 || result != 0) return -1;
    return count;
}
