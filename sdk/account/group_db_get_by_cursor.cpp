// Walking the groups of the name file by kind.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>

#include <cstring>

#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Returns true only when the group's type bit is among `kinds`; a local system group is also
// dropped when the listing asks for local groups and `all` is 0. With `all` at 1, every group of a
// requested kind passes.
bool wanted(const KESTGROUP *group, int kinds, int all) {
    if (!(group->type & kinds)) return false;
    // Listings for people hide the system's own groups, but every user
    // belongs to "users".
    bool system_group = group->type == KEST_GROUP_TYPE_LOCAL && group->gid >= 0 &&
                        group->gid <= KEST_GROUP_SYSTEM_GID_MAX && std::strcmp(group->szName, "users") != 0;
    // "users" never counts as a system group because of the strcmp above, so it stays listed even
    // when `all` is 0.
    return !((kinds & KEST_GROUP_TYPE_LOCAL) && all == 0 && system_group);
}

}  // namespace

// Each call reads records from the name file's cursor until one passes `wanted`, so successive
// calls walk the file. Returns 0 with *ppGroup set, or -1 at the end of the file or on failure.
extern "C" int KESTGroupDBGetByCursor(KESTGROUPDB *pGroupDb, KESTGROUP **ppGroup, int kinds, int all) {
    if (!pGroupDb || !ppGroup) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::account::RecordBuffer key;
    kest::account::RecordBuffer value;
    for (;;) {
        if (KESTBDbCursorGet(pGroupDb->pGRPName, 1, &key.data, &key.size, &value.data, &value.size) != 0) {
            // At the end of the records the no-more-records code is left in place, so callers can
            // tell the end of the walk from a failure; any other cursor error becomes
            // group-not-found.
            if (KLIBErrGet() != ERR_KLIB_NO_MORE_RECORDS) KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
            return -1;
        }
        // A non-text value is flagged as malformed here, then falls into the same logged failure
        // as a failed unpack.
        if (!value.is_text()) KEST_ERR(ERR_KLIB_MALFORMED);
        if (!value.is_text() || KESTGroupDBUnpack(value.text(), ppGroup) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTGroupDBUnpack failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        }
        if (wanted(*ppGroup, kinds, all)) return 0;
    }
}
