/*
 * Fills the caller's existing list with a group's member names. For "users", every local user is
 * enumerated. For any other group, the stored members are filtered through the valid user list and
 * split on commas.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/str.h>
#include <strings.h>

#include <cstdlib>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTGroupListMember(const char *szName, KLIBSzList **ppList) {
    // *ppList must already exist; this function fills it and does not allocate it.
    if (szName == nullptr || ppList == nullptr || *ppList == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Every local user belongs to "users", whatever /etc/group lists.
    if (::strcasecmp(szName, "users") == 0) return KESTUserEnum(ppList, KEST_USER_ENUM_LOCAL) < 0 ? -1 : 0;
    kest::UniqueMalloc<KESTGROUP> group;
    if (KESTGroupGet(szName, &group.ref()) != 0) return -1;
    kest::UniqueMalloc<char> valid;
    int size = 0;
    if (KESTUserGetValidUserList(group.get()->ppMembers, &valid.ref(), &size) != 0) return -1;
    // A NULL valid list is tokenised as the empty string.
    return KLIBStrTok(valid.get() ? valid.get() : "", ",", ppList) < 0 ? -1 : 0;
}
