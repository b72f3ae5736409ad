#include <kest/account.h>
#include <kest/error.h>

#include <string>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTUserGet(const char *szName, KESTUSER **ppUser) {
    if (ppUser == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::string upper;
    if (!kest::userops::upper_for_lookup(szName, upper, KEST_HERE)) return -1;
    kest::userops::LockedUserSet set(kest::userops::kReadLock);
    if (!set.open()) return -1;
    int result = KESTUserDBGet(set.db(), upper.c_str(), ppUser);
    if (set.finish() != 0) return -1;
    return result;
}
