/*
 * Keeps the member list of the group named smmsp in step with the add, rename or delete of a user.
 * KESTSmmspGroupSet checks that the names fit the operation, reads the current members, edits the
 * list in memory, then builds a new group record with the fixed gid and stores it with
 * KESTGroupSet.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/unicode.h>
#include <syslog.h>

#include <vector>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr const char *kSmmsp = "smmsp";
constexpr int kSmmspGid = 25;

// Add needs only the new name, delete only the old one, rename both; any other op is refused.
bool arguments_fit(const char *old_name, const char *new_name, int op) {
    switch (op) {
    case KEST_SMMSP_OP_ADD: return new_name != nullptr;
    case KEST_SMMSP_OP_RENAME: return old_name != nullptr && new_name != nullptr;
    case KEST_SMMSP_OP_DELETE: return old_name != nullptr;
    default: return false;
    }
}

}  // namespace

extern "C" int KESTSmmspGroupSet(const char *szOldName, const char *szNewName, int iOp) {
    if (!arguments_fit(szOldName, szNewName, iOp)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<KLIBSzList> members(PslKLIBSzListAlloc(1024));
    if (!members) return -1;
    if (KESTGroupListMember(kSmmsp, &members.ref()) != 0) {
        // A missing smmsp group fails without a log line; other failures are logged.
        if (KLIBErrGet() != ERR_KEST_GROUP_NOT_FOUND)
            kest_syslog(LOG_ERR, "%s:%d KESTGroupListMember [%s] failed. kesterr=0x%04X", KEST_HERE, kSmmsp,
                        KLIBErrGet());
        return -1;
    }
    if (iOp == KEST_SMMSP_OP_ADD) {
        // The new name is appended at the end of the members.
        if (KLIBSzListPush(&members.ref(), szNewName) < 0) return -1;
    } else {
        // The walk runs from the end, so removing item i does not shift the items still to visit.
        // Every member equal to the old name, ignoring UTF-8 case, is renamed or removed, e.g.
        // both "Bob" and "bob".
        for (int i = members.get()->nItem - 1; i >= 0; --i) {
            if (KLIBUnicodeUTF8StrCaseCmp(KLIBSzListGet(members.get(), i), szOldName) != 0) continue;
            if (iOp == KEST_SMMSP_OP_RENAME ? KLIBSzListSet(&members.ref(), i, szNewName) < 0
                                            : SzKLIBSzListRemove(members.get(), i) == nullptr)
                return -1;
        }
    }
    std::vector<const char *> names;
    for (int i = 0; i < members.get()->nItem; ++i) names.push_back(KLIBSzListGet(members.get(), i));
    // The names array ends with a null pointer, and its entries point into members, which stays
    // alive until the record is built.
    names.push_back(nullptr);
    kest::UniqueMalloc<KESTGROUP> group;
    if (KESTGroupAlloc2(&group.ref(), kSmmsp, kSmmspGid, names.data()) != 0) return -1;
    if (KESTGroupSet(kSmmsp, group.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupSet [%s] failed. kesterr=0x%04X", KEST_HERE, kSmmsp, KLIBErrGet());
        return -1;
    }
    return 0;
}
