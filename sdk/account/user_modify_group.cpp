/*
 * Applies a table of user renames, keyed by upper-cased old name, to the members of every group.
 * All groups are read through the cursor first and only then rewritten. Each changed group is
 * stored under its upper-cased name, and after any store the database is dumped to its text file.
 * If a store or the dump fails after something was stored, the database is closed and rebuilt from
 * the text files, which drops the partial change while keeping the failure's error code.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr int kUpperSize = 493;
constexpr int kGroupUpperSize = 128;
// Local and domain groups; of the system groups only "users".
constexpr int kGroupKinds = 3;

// The group's members with the renames applied; false when none applied.
bool renamed_members(const KESTGROUP &group, const KLIBSzHash *renames, std::vector<const char *> &members) {
    bool replaced = false;
    // A member that cannot be upper-cased stays unrenamed. The list is closed with a null pointer
    // for KESTGroupAlloc2.
    for (char **member = group.ppMembers; member && *member; ++member) {
        std::string upper;
        const char *renamed = nullptr;
        if (kest::user::upper_name(*member, upper, kUpperSize)) renamed = SzKLIBSzHashGetValue(renames, upper.c_str());
        replaced = replaced || renamed != nullptr;
        members.push_back(renamed ? renamed : *member);
    }
    members.push_back(nullptr);
    return replaced;
}

struct GroupSet {
    KESTGROUPDB *db = KESTGroupDBOpen();
    ~GroupSet() { KESTGroupDBClose(db); }
};

}  // namespace

extern "C" int KESTUserModifyGroup(const KLIBSzHash *pRenames) {
    if (pRenames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    GroupSet set;
    if (set.db == nullptr) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Read first, then change: a store moves the walk's cursor.
    std::vector<kest::UniqueMalloc<KESTGROUP>> groups;
    for (;;) {
        KESTGROUP *group = nullptr;
        // Running out of records is the normal exit. The group pointer is freed on every failure
        // before the code is checked.
        if (KESTGroupDBGetByCursor(set.db, &group, kGroupKinds, 0) != 0) {
            std::free(group);
            if (KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS) break;
            kest_syslog(LOG_ERR, "%s:%d KESTGroupDBGetByCursor() error. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        }
        groups.emplace_back(group);
    }
    bool any_stored = false;
    int result = 0;
    for (const auto &group : groups) {
        std::vector<const char *> members;
        // Groups with no renamed member are not rewritten.
        if (!renamed_members(*group.get(), pRenames, members)) continue;
        kest::UniqueMalloc<KESTGROUP> changed;
        std::string upper;
        if (KESTGroupAlloc2(&changed.ref(), group.get()->szName, group.get()->gid, members.data()) != 0 ||
            !kest::user::upper_name(group.get()->szName, upper, kGroupUpperSize) ||
            KESTGroupDBSet(set.db, upper.c_str(), static_cast<int>(upper.size() + 1), changed.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTGroupDBSet %s failed. kesterr=0x%04X", KEST_HERE, group.get()->szName,
                        KLIBErrGet());
            result = -1;
            break;
        }
        any_stored = true;
    }
    // The dump runs only when every store succeeded and at least one happened.
    if (result == 0 && any_stored && KESTGroupDBDump(set.db) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        result = -1;
    }
    if (result != 0 && any_stored) {
        // Stored groups that missed /etc/group must not be written out later.
        const int code = KLIBErrGet();
        KESTGroupDBClose(set.db);
        set.db = nullptr;
        KESTGroupDBRebuild();
        KEST_ERR(code);
    }
    return result;
}
