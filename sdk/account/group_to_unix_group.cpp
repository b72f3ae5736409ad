// A group record seen as a system group entry.
#include <kest/error.h>
#include <kest/group.h>

#include "sdk/support/error.hpp"

// Fills pUnixGroup with pointers into pGroup's own name and member list, with no copies made, so
// the result is valid only as long as pGroup is.
extern "C" int KESTGroupToUnixGroup(KESTGROUP *pGroup, struct group *pUnixGroup) {
    if (!pGroup || !pUnixGroup || !pGroup->szName || !pGroup->ppMembers) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Static, so every filled entry shares this one buffer as its password.
    static char password[] = "x";
    pUnixGroup->gr_name = pGroup->szName;
    pUnixGroup->gr_passwd = password;
    pUnixGroup->gr_gid = static_cast<gid_t>(pGroup->gid);
    pUnixGroup->gr_mem = pGroup->ppMembers;
    return 0;
}
