/*
 * Stores a new or renamed group, then writes it to the text files and renames it in the share
 * lists, all under the accounts write lock. KESTGroupSet opens the set through GroupSetGuard, and
 * store_group checks for name clashes, allocates a gid and writes through KESTGroupDBSet.
 * KESTGroupDBDump then writes the set out. When the set was written but a later step fails,
 * discard closes the set and rebuilds it from the text files, dropping the unsaved change. Share
 * lists change only after the set is closed, and only when the stored name differs from the new
 * one.
 */
#include <kest/account.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/share.h>
#include <kest/unicode.h>
#include <syslog.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/account/kept_line.hpp"
#include "sdk/account/share_set_guard.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr int kUpperSize = 128;
constexpr const char *kCurrentGidKey = "#CURRENT_GID";
// 12 is the length of "#CURRENT_GID" without its NUL.
constexpr int kCurrentGidKeyLength = 12;

// The group set under the caller's locks; rebuilt from the text files when
// a change did not reach them.
class GroupSetGuard {
public:
    // Opens the live set through KESTGroupDBOpen; the result may be NULL, which callers check
    // through get().
    GroupSetGuard() : db_(KESTGroupDBOpen()) {}
    GroupSetGuard(const GroupSetGuard &) = delete;
    GroupSetGuard &operator=(const GroupSetGuard &) = delete;
    ~GroupSetGuard() { close(); }
    KESTGROUPDB *get() const { return db_; }
    void close() {
        KESTGroupDBClose(db_);
        db_ = nullptr;
    }
    // Saves the error code before close and rebuild can overwrite it, then restores it so the
    // caller sees the first failure.
    void discard() {
        const int code = KLIBErrGet();
        close();
        KESTGroupDBRebuild();
        KEST_ERR(code);
    }

private:
    KESTGROUPDB *db_;
};

bool upper(const char *name, std::string &out) {
    // An empty uppercase name is rejected as well as one that fails to convert.
    if (!kest::user::upper_name(name, out, kUpperSize) || out.empty()) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return false;
    }
    return true;
}

// The stored name of the group under `upper_name`, or false with 0x1800.
bool stored_name(KESTGROUPDB *db, const std::string &upper_name, std::string &name) {
    char buffer[512] = "";
    // The key length includes the NUL. A return of 1 means the group exists, and `buffer` then
    // holds its stored name.
    if (KESTGroupDBCheckExists(db, upper_name.c_str(), static_cast<int>(upper_name.size() + 1), buffer,
                               sizeof buffer) != 1) {
        KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
        return false;
    }
    name = buffer;
    return true;
}

int record_current_gid(KESTGROUPDB *db, int32_t gid) {
    // The marker is stored as a raw 4-byte int32 under kCurrentGidKey in the gid file.
    if (KESTBDbDelete(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLength) != 0) {
        KEST_ERR(ERR_KLIB_RECORD_DEL);
        return -1;
    }
    if (KESTBDbSet(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLength, &gid, sizeof gid) != 0) {
        KEST_ERR(ERR_KLIB_RECORD_PUT);
        return -1;
    }
    return 0;
}

// Replaces each reference "@old" in the comma-separated list by "@new"
// (case-sensitive, whole entries only). True when one was replaced.
bool replace_group_reference(const char *list, const std::string &old_name, const std::string &new_name,
                             std::string &out) {
    // An empty list returns false without touching `out`.
    if (*list == '\0') return false;
    // A comma is appended to both the list and the pattern so only whole entries match. For
    // example, with old "staff" and new "team", "@staff,@staffers,bob" becomes
    // "@team,@staffers,bob".
    const std::string from = "@" + old_name + ",", to = "@" + new_name + ",";
    std::string text = std::string(list) + ",";
    bool replaced = false;
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
        // Only at the start of an entry: "x@old," names something else.
        if (at != 0 && text[at - 1] != ',') {
            ++at;
            continue;
        }
        text.replace(at, from.size(), to);
        // Skips past the inserted text, so a new name that contains the old reference is not
        // matched again.
        at += to.size();
        replaced = true;
    }
    // Removes the comma added above.
    text.pop_back();
    out = text;
    return replaced;
}

// Renames the group in the user lists of every share.
int rename_in_shares(const std::string &old_name, const std::string &new_name) {
    return kest::userops::change_share_lists([&](const KESTSHARE &share, kest::userops::ShareUserLists &lists) {
        bool changed = replace_group_reference(share.szInvalidUsers, old_name, new_name, lists.invalid_users);
        // Each replace call sits left of ||, so all three lists are processed even after one has
        // changed.
        changed = replace_group_reference(share.szWriteList, old_name, new_name, lists.write_list) || changed;
        changed = replace_group_reference(share.szReadList, old_name, new_name, lists.read_list) || changed;
        return changed ? 1 : 0;
    });
}

// The group written into the open set; `old_stored` receives the name the
// group had. Returns 0, or -1.
// `changed` tells whether the set was written to.
int store_group(KESTGROUPDB *db, const char *old_name, const KESTGROUP &group, std::string &old_stored,
                bool &changed) {
    // Works on a copy so the caller's const group is untouched when a gid is allocated.
    kest::UniqueMalloc<KESTGROUP> copy;
    if (KESTGroupAlloc2(&copy.ref(), group.szName, group.gid, group.ppMembers) != 0) return -1;
    // A gid of -1 asks for a free one; failure to find one is reported as a bad parameter.
    const bool allocated = copy.get()->gid == -1;
    if (allocated) {
        int gid = KESTGroupGetFreeGid(db);
        if (gid < 0) {
            KEST_ERR(ERR_KLIB_BAD_PARAMETER);
            return -1;
        }
        copy.get()->gid = gid;
    }
    std::string upper_new, upper_old;
    if (!upper(group.szName, upper_new)) return -1;
    // Compares the old and new names case-insensitively, so a case-only rename counts as the same
    // name.
    const bool same_name = old_name != nullptr && KLIBUnicodeUTF8StrCaseCmp(old_name, group.szName) == 0;
    const bool new_exists =
        KESTGroupDBCheckExists(db, upper_new.c_str(), static_cast<int>(upper_new.size() + 1), nullptr, 0) == 1;
    // A line of /etc/group kept as it is still names a group for the
    // system: a second group of that name would clash with it.
    if (!same_name && (new_exists || kest::account::kept_name_taken(db->pGRPName, kest::account::KeptNames::kColonFile,
                                                                    upper_new))) {
        KEST_ERR(ERR_KEST_GROUP_EXISTS);
        return -1;
    }
    // A same-name store must update an existing group, not create one.
    if (same_name && !new_exists) {
        KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
        return -1;
    }
    int stored;
    if (old_name != nullptr) {
        // The old stored name is captured before the write; share renaming needs it.
        if (!upper(old_name, upper_old) || !stored_name(db, upper_old, old_stored)) return -1;
        stored = KESTGroupDBSet(db, upper_old.c_str(), static_cast<int>(upper_old.size() + 1), copy.get());
    } else {
        stored = KESTGroupDBSet(db, nullptr, 0, copy.get());
    }
    if (stored != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBSet failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    // `changed` is set only after a successful write, so the caller knows the set needs
    // discarding.
    changed = true;
    // The marker is recorded only for an allocated gid; an explicit gid leaves it as it was.
    return allocated ? record_current_gid(db, copy.get()->gid) : 0;
}

}  // namespace

extern "C" int KESTGroupSet(const char *szOldName, const KESTGROUP *pGroup) {
    if (pGroup == nullptr || pGroup->szName == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::FileLockGuard lock(kest::userops::kAccountsWriteLock, kest::userops::kLockWait);
    if (!lock) {
        KEST_ERR(ERR_KLIB_LOCK);
        return -1;
    }
    kest::userops::clean_leftovers(kest::userops::kAccountsWriteLock);
    if (szOldName != nullptr) kest::userops::prepare_for_rename(false);
    GroupSetGuard set;
    if (set.get() == nullptr) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    std::string old_stored;
    bool changed = false;
    if (store_group(set.get(), szOldName, *pGroup, old_stored, changed) != 0) {
        // Nothing needs rebuilding when the set was never written.
        if (changed) set.discard();
        return -1;
    }
    if (KESTGroupDBDump(set.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        set.discard();
        return -1;
    }
    // The set is closed before the share lists change, while the write lock is still held.
    set.close();
    // The comparison is case-sensitive, so a case-only rename still updates the shares. When this
    // fails, the group change has already been dumped.
    if (szOldName != nullptr && old_stored != pGroup->szName && rename_in_shares(old_stored, pGroup->szName) != 0) {
        kest_syslog(LOG_ERR, "%s:%d Rename group in smb.conf failed.", KEST_HERE);
        return -1;
    }
    // Unlocks explicitly so an unlock failure can be reported.
    if (lock.unlock() != 0) {
        KEST_ERR(ERR_KLIB_UNLOCK);
        return -1;
    }
    return 0;
}
