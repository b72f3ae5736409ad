// Internal: the steps the user and group operations share: the user set
// opened under the account locks, and the walk over the users.
#pragma once

#include <kest/account.h>
#include <kest/lock.h>
#include <kest/szlist.h>
#include <kest/user.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/file/file_lock_guard.hpp"

namespace kest::userops {

constexpr int kLockWait = 5;
constexpr int kReadLock = KLIB_LOCK_PW | KLIB_LOCK_SH_NB;
constexpr int kPasswdWriteLock = KLIB_LOCK_PW | KLIB_LOCK_EX_NB;
// A change that reaches groups and shares holds all three account locks.
constexpr int kAccountsWriteLock = KLIB_LOCK_PW | KLIB_LOCK_GR | KLIB_LOCK_SMB | KLIB_LOCK_EX_NB;

// Takes the locks of `lock_word`, then opens the user set. open() tells
// whether both worked, with 0x0400 or 0x0900 set when not. finish() (or the
// end of the scope) closes the set, then releases the locks.
class LockedUserSet {
public:
    explicit LockedUserSet(int lock_word)
        : lock_(lock_word, kLockWait), lock_word_(lock_word) {}
    LockedUserSet(const LockedUserSet &) = delete;
    LockedUserSet &operator=(const LockedUserSet &) = delete;
    ~LockedUserSet() { finish(); }

    bool locked() const { return lock_.held(); }
    bool open();
    KESTUSERDB *db() const { return db_; }

    // Closes the set (when open) without releasing the locks: 0, or -1
    // when a record file could not be written out.
    int close();
    // After a change failed half-way: closes the set and builds the record
    // files again from the text files, so that no change that missed the
    // text files is written out later. The failure's error code is kept.
    void discard();
    // Closes the set and releases the locks: 0, or -1 with 0x0500 or the
    // code of a failed close.
    int finish();

private:
    FileLockGuard lock_;
    int lock_word_;
    KESTUSERDB *db_ = nullptr;
};

// Under the exclusive account locks of `lock_word` (nothing done for a
// shared word): completes the dump of a writer that died after its commit
// record and removes the temporary files of dead writers and rebuilds of
// the databases those locks guard; with all three locks, also the renames
// in share lists and groups that a batch writer left pending.
void clean_leftovers(int lock_word);

// Renames the users of the pending renames (see kPendingRenames in
// user_db.hpp) in the share lists and group members, then removes the file.
// Under all three account locks. Returns 0 (also when nothing is pending),
// or -1 with the file kept for the next writer.
int complete_pending_renames();

// Brings the share records (and with `groups` the group records) in line
// with their text files before a rename: a set built afterwards would make
// its lists canonical against the new names and drop every reference to
// the old name before the rename could replace it.
void prepare_for_rename(bool groups);

// Upper-cases a name for a look-up, logging a failure the way the user
// operations do ("%s:%d KLIBUnicodeUTF8StrUpper failed, str=%s").
bool upper_for_lookup(const char *name, std::string &upper, const char *file, int line);

// One user of the name file, as the listings see it.
struct ListedUser {
    std::string_view name;  // as written in the passwd line
    int uid = 0;
    int gid = 0;
    int type = KEST_USER_TYPE_LOCAL;
};

// Walks the name file of the set in key order, markers skipped, and calls
// `visit` for every user the listings show (no system accounts, no guest
// without guest support) of the kinds in `types` (KEST_USER_ENUM_LOCAL,
// KEST_USER_ENUM_DOMAIN). `visit` returns false to stop with a failure.
// Returns 0 at the end of the file, or -1: 0x9800 when the walk failed,
// the code `visit` left when it stopped.
int walk_listed_users(KESTUSERDB *db, int types, const std::function<bool(const ListedUser &)> &visit);

// One entry of a batch update, as the steps after the record files see it.
struct BatchEntry {
    const char *old_name = nullptr;  // null: a new user
    const KESTUSER *user = nullptr;  // the caller's record
    bool done = false;
    int uid = -1;                    // as stored
    int gid = -1;
    // A change of name (of its letter case too): the old name differs byte
    // for byte from the new one.
    bool renamed() const;
};

// Adds the user of `entry` to the open set, allocating a uid when it asks
// for one. Returns 0 with the stored uid and gid in `entry`, or -1.
int UserSetNew(KESTUSERDB *db, BatchEntry &entry);

// Replaces the user stored under the entry's old name, with the home folder
// named after the new name, and records a rename in `renames` (upper-cased
// old name -> new name) once it is stored. Returns 0, or -1.
int UserSetUpdate(KESTUSERDB *db, BatchEntry &entry, KLIBSzHash *&renames);

// Moves the home folders of renamed entries and creates those of new ones
// under `homes_path`. Returns 0, or -1 when a folder could not be moved,
// created or given to its user (the other folders are still handled).
int UserHomeFoldersUpdate(const char *homes_path, const std::vector<BatchEntry> &entries);

// Renames the renamed entries on the FTP chroot list. Returns 0, or -1.
int UserFtpChrootRename(const std::vector<BatchEntry> &entries);

// Switches the AFP service's guest login off (the guest has a password) or
// on. Returns 1 switched, 0 when its configuration has no "-uamlist" line,
// -1 with 0x0700 (no configuration) or the code of the failing step.
int SDKISetGuestAfpd(bool guest_has_password);

// Keeps the rsync accounts and the mail service group in step with a change
// of a network backup account (root, admin, rsync). Returns 0, or -1.
int NetBackupAuthUserSet(const char *old_name, const char *new_name, const char *password);

}  // namespace kest::userops
