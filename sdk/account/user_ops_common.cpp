// The user set under the account locks, and the walk of the listings.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/share.h>
#include <strings.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::userops {

// Fails with the lock error when the constructor did not get the lock. Otherwise it tidies
// leftovers under that lock before opening.
bool LockedUserSet::open() {
    if (!lock_) {
        KEST_ERR(ERR_KLIB_LOCK);
        return false;
    }
    // Runs before the open, so a writer opens the set only after an interrupted dump is completed
    // and stale temporary files are gone.
    clean_leftovers(lock_word_);
    db_ = KESTUserDBOpen();
    if (db_ == nullptr) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserDBOpen failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        KEST_ERR(ERR_KLIB_OPEN);
        return false;
    }
    return true;
}

int LockedUserSet::close() {
    // With no set open this returns 0, so calling close or finish twice is harmless.
    int result = db_ != nullptr ? KESTUserDBClose(db_) : 0;
    db_ = nullptr;
    return result;
}

void LockedUserSet::discard() {
    close();
    // The error code left after the close is restored after the rebuild, so the caller sees the
    // original failure and not the rebuild's outcome.
    const int code = KLIBErrGet();
    if (KESTUserDBRebuild() != 0)
        kest_syslog(LOG_ERR, "%s:%d KESTUserDBRebuild failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    KEST_ERR(code);
}

int LockedUserSet::finish() {
    // Records that could not be written out are a failure of the call.
    const bool closed = close() == 0;
    // Saved before unlocking, because the unlock could replace it. An unlock failure takes
    // precedence over a close failure.
    const int code = KLIBErrGet();
    if (lock_.unlock() != 0) {
        KEST_ERR(ERR_KLIB_UNLOCK);
        return -1;
    }
    if (!closed) {
        KEST_ERR(code);
        return -1;
    }
    return 0;
}

void clean_leftovers(int lock_word) {
    // Only a word whose low four bits equal KLIB_LOCK_EX_NB cleans up. kReadLock does nothing
    // here.
    if ((lock_word & 0xF) != KLIB_LOCK_EX_NB) return;
    // Nobody else holds these account files now: whatever temporary files a
    // dead writer or rebuild left are no one's.
    if (lock_word & KLIB_LOCK_PW) {
        // For each database, a committed dump is finished first, and only then are the text and
        // rebuild temporaries deleted.
        kest::account::recover_commit(kest::user::kCommitIntent, kest::user::kDumpTargets);
        kest::account::remove_text_leftovers(kest::user::kDumpTargets);
        kest::account::remove_rebuild_leftovers(kest::user::kRebuildPrefix);
    }
    if (lock_word & KLIB_LOCK_GR) {
        kest::account::recover_commit(kest::group::kCommitIntent, kest::group::kDumpTargets);
        kest::account::remove_text_leftovers(kest::group::kDumpTargets);
        kest::account::remove_rebuild_leftovers(SZ_GROUP_DB_TMP_PREFIX);
    }
    if (lock_word & KLIB_LOCK_SMB) {
        kest::account::recover_commit(kest::share::kCommitIntent, kest::share::kDumpTargets);
        kest::account::remove_text_leftovers(kest::share::kDumpTargets);
        kest::account::remove_rebuild_leftovers(SZ_SHARE_DB_TMP);
    }
    // A failure leaves the renames pending for the next writer.
    if ((lock_word & kAccountsWriteLock) == kAccountsWriteLock) complete_pending_renames();
}

void prepare_for_rename(bool groups) {
    // Only the open and close matter here; the handles are not otherwise used.
    KESTShareDBClose(KESTShareDBOpen());
    if (groups) KESTGroupDBClose(KESTGroupDBOpen());
}

bool upper_for_lookup(const char *name, std::string &upper, const char *file, int line) {
    // A null name sets the bad-parameter code. A failed upper-casing keeps whatever code it set.
    // Both cases are logged.
    if (name != nullptr && kest::user::upper_name(name, upper)) return true;
    if (name == nullptr) KEST_ERR(ERR_KLIB_BAD_PARAMETER);
    kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper failed, str=%s", file, line, name ? name : "(null)");
    return false;
}

namespace {

// Reads name, uid and gid of a passwd line; false when it lacks them.
bool read_passwd_line(std::string_view line, ListedUser &user) {
    auto fields = kest::user::split_fields(line);
    // Needs name, password and uid fields with a non-empty name. A missing gid reads as 0, and
    // atoi turns a non-numeric id into 0.
    if (fields.size() < 3 || fields[0].empty()) return false;
    user.name = fields[0];
    user.uid = std::atoi(std::string(fields[2]).c_str());
    user.gid = fields.size() > 3 ? std::atoi(std::string(fields[3]).c_str()) : 0;
    return true;
}

bool is_listed(const ListedUser &user) {
    // uid 0 is listed only for the account named root, in any letter case.
    if (user.uid == 0 && ::strcasecmp(std::string(user.name).c_str(), "root") != 0) return false;
    // Compared unsigned: every system account, root included, but not -1.
    if (user.type == KEST_USER_TYPE_LOCAL && static_cast<unsigned>(user.uid) < KEST_USER_UID_FIRST) return false;
    // The guest uid is listed only while guest support is on.
    if (user.uid == KEST_USER_UID_GUEST && !KESTUserIsGuestSupport()) return false;
    return true;
}

}  // namespace

int walk_listed_users(KESTUSERDB *db, int types, const std::function<bool(const ListedUser &)> &visit) {
    UniqueMalloc<void> key, value;
    int key_size = 0, value_size = 0;
    // The cursor is set to first once and to next after each successful read.
    KESTBDbCursorSetType(db->pPWDName, KEST_BDB_CUR_FIRST);
    for (;;) {
        if (KESTBDbCursorGet(db->pPWDName, 1, &key.ref(), &key_size, &value.ref(), &value_size) != 0) {
            if (KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS) return 0;
            KEST_ERR(ERR_KEST_USER_WALK);
            return -1;
        }
        KESTBDbCursorSetType(db->pPWDName, KEST_BDB_CUR_NEXT);
        std::string_view key_text(static_cast<const char *>(key.get()), static_cast<size_t>(key_size));
        ListedUser user;
        // The kind comes from the key, not from the passwd line. Kinds not asked for in types are
        // skipped before the line is parsed.
        user.type = kest::user::is_domain_name(key_text) ? KEST_USER_TYPE_DOMAIN : KEST_USER_TYPE_LOCAL;
        if ((user.type & types) == 0) continue;
        std::string_view line(static_cast<const char *>(value.get()), static_cast<size_t>(value_size));
        // A trailing NUL stored with the value is dropped before the split.
        if (!line.empty() && line.back() == '\0') line.remove_suffix(1);
        if (!read_passwd_line(line, user) || !is_listed(user)) continue;
        // A false from visit ends the walk with -1 and whatever code visit left.
        if (!visit(user)) return -1;
    }
}

}  // namespace kest::userops
