/*
 * Rewrites an existing user in the open set for the batch update path, possibly under a new name.
 * The new name must be valid; a rename must not collide with another user; a same-name update must
 * find its user; and an old name may be used only once per batch. The new record is stored under
 * the old uppercase key, with the old uid kept when the caller passes -1. The old-to-new mapping
 * is then added to `renames`, and the entry receives the stored uid and gid.
 */
#include <kest/error.h>
#include <kest/unicode.h>
#include <syslog.h>

#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::userops {

namespace {

// Group used when the caller passes gid -1.
constexpr int kDefaultGid = 100;

bool exists(KESTUSERDB *db, const std::string &upper) {
    // Only a result of 1 counts as present; any other result counts as absent.
    return KESTUserDBCheckExists(db, upper.c_str(), 0, nullptr, 0) == 1;
}

}  // namespace

int UserSetUpdate(KESTUSERDB *db, BatchEntry &entry, KLIBSzHash *&renames) {
    const KESTUSER &user = *entry.user;
    const char *old_name = entry.old_name;
    std::string upper_new, upper_old;
    if (!kest::user::upper_name(user.szName, upper_new) || upper_new.empty()) {
        if (upper_new.empty()) KEST_ERR(ERR_KLIB_USER_NAME_INVALID);
        kest_syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", KEST_HERE, user.szName);
        return -1;
    }
    // A failed comparison counts as a change of name.
    const bool same_name = KLIBUnicodeUTF8StrCaseCmp(old_name, user.szName) == 0;
    // The comparison ignores case, so "alice" renamed to "Alice" is a same-name update and is not
    // checked for a clash with itself.
    if (!same_name && exists(db, upper_new)) {
        KEST_ERR(ERR_KLIB_USER_EXISTS);
        kest_syslog(LOG_ERR, "%s:%d pUser->szName[%s] is EXIST.", KEST_HERE, user.szName);
        return -1;
    }
    if (same_name && !exists(db, upper_new)) {
        KEST_ERR(ERR_KLIB_USER_NOT_FOUND);
        kest_syslog(LOG_ERR, "%s:%d szOldName=[%s] is NOT EXIST.", KEST_HERE, old_name);
        return -1;
    }
    if (!kest::user::upper_name(old_name, upper_old)) {
        kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper [%s] failed.", KEST_HERE, old_name);
        return -1;
    }
    // Old names are keyed uppercase, so entries "Bob" and "BOB" in one batch meet here and the
    // second is refused.
    if (SzKLIBSzHashGetValue(renames, upper_old.c_str()) != nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_NOTICE, "%s:%d Duplicated key:[%s]", KEST_HERE, upper_old.c_str());
        return -1;
    }
    UniqueMalloc<KESTUSER> old_user;
    if (KESTUserDBGet(db, upper_old.c_str(), &old_user.ref()) != 0) {
        if (KLIBErrGet() == ERR_KLIB_USER_NOT_FOUND) {
            kest_syslog(LOG_ERR, "%s:%d szOldName=[%s] is NOT EXIST.", KEST_HERE, old_name);
        } else {
            kest_syslog(LOG_ERR, "%s:%d KESTUserDBGet failed. KestErr=[0x%04X]", KEST_HERE, KLIBErrGet());
        }
        return -1;
    }
    // The home folder follows the name; the caller's record is left as it is.
    const std::string home = std::string(kest::user::kHomesDir) + "/" + user.szName;
    UniqueMalloc<KESTUSER> stored;
    // A uid of -1 keeps the uid of the stored user; the gid falls back to the default instead.
    if (KESTUserAlloc(&stored.ref(), user.szName, user.szPasswd, user.uid == -1 ? old_user.get()->uid : user.uid,
                      user.gid == -1 ? kDefaultGid : user.gid, user.szGecos, home.c_str(), user.szShell, user.expire,
                      user.szMail, user.privilege) != 0)
        return -1;
    // The key length counts the terminator, matching the keys written elsewhere in the set.
    if (KESTUserDBSet(db, upper_old.c_str(), static_cast<int>(upper_old.size() + 1), stored.get()) != 0) return -1;
    // Only a user that was stored under the new name is renamed elsewhere.
    if (KLIBSzHashSetValue(&renames, upper_old.c_str(), user.szName) < 0) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        kest_syslog(LOG_ERR, "%s:%d HashSetValue failed.", KEST_HERE);
        return -1;
    }
    entry.uid = stored.get()->uid;
    entry.gid = stored.get()->gid;
    return 0;
}

}  // namespace kest::userops
