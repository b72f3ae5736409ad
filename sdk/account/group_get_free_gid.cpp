// Allocating the gid of a new group.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>

#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"

namespace {

// A gid counts as taken when the gid file has a record under its key; any failed read counts as
// free.
bool gid_taken(KESTGROUPDB *group_db, int gid) {
    kest::group::GidKey key = kest::group::gid_key(gid);
    kest::account::RecordBuffer name;
    return KESTBDbGet(group_db->pGRPGID, key.text, key.length, &name.data, &name.size) == 0;
}

}  // namespace

extern "C" int KESTGroupGetFreeGid(KESTGROUPDB *pGroupDb) {
    if (!pGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Starts from the stored last-allocated marker; without one, from the largest gid key in the
    // file.
    int32_t last = 0;
    if (kest::bdb::get_int_marker(pGroupDb->pGRPGID, kest::group::kCurrentGidKey, kest::group::kCurrentGidKeyLength,
                                  last) != 0) {
        if (KLIBErrGet() != ERR_KLIB_NOT_FOUND || kest::group::largest_gid(pGroupDb, last) != 0) {
            KEST_ERR(ERR_KLIB_RECORD_GET);
            return -1;
        }
    }
    // Widened to 64 bits so a `last` at the int32 maximum cannot overflow. A start outside (MIN,
    // MAX] resets to MIN, e.g. `last` equal to MAX gives MAX + 1, which becomes MIN.
    int64_t start = int64_t{last} + 1;
    if (start <= KEST_GROUP_GID_MIN || start > KEST_GROUP_GID_MAX) start = KEST_GROUP_GID_MIN;
    int gid = static_cast<int>(start);
    // Wraps from MAX to MIN and stops on returning to `start`, so each gid in the range is tried
    // once.
    do {
        if (!gid_taken(pGroupDb, gid)) return gid;
        gid = gid == KEST_GROUP_GID_MAX ? KEST_GROUP_GID_MIN : gid + 1;
    } while (gid != start);
    KEST_ERR(ERR_KEST_GROUP_NO_FREE_GID);
    return -1;
}
