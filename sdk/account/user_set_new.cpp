#include <kest/bdb.h>
#include <kest/error.h>
#include <syslog.h>

#include <cstdint>
#include <string>

#include "sdk/account/kept_line.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::userops {

namespace {

constexpr int kDefaultGid = 100;

// Records the uid just handed out, so the next allocation goes on after it.
int record_current_uid(KESTUSERDB *db, int32_t uid) {
    if (KESTBDbDelete(db->pPWDUID, kest::user::kCurrentUidKey, kest::user::kCurrentUidKeyLength) != 0) {
        KEST_ERR(ERR_KLIB_RECORD_DEL);
        return -1;
    }
    if (KESTBDbSet(db->pPWDUID, kest::user::kCurrentUidKey, kest::user::kCurrentUidKeyLength, &uid, sizeof uid) !=
        0) {
        KEST_ERR(ERR_KLIB_RECORD_PUT);
        return -1;
    }
    return 0;
}

}  // namespace

bool BatchEntry::renamed() const {
    return old_name != nullptr && std::string_view(old_name) != std::string_view(user->szName);
}

int UserSetNew(KESTUSERDB *db, BatchEntry &entry) {
    const KESTUSER &user = *entry.user;
    std::string upper;
    if (!kest::user::upper_name(user.szName, upper) || upper.empty()) {
        if (upper.empty()) KEST_ERR(ERR_KLIB_USER_NAME_INVALID);
        kest_syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", KEST_HERE, user.szName);
        return -1;
    }
    // A line kept as it is in passwd (one the set cannot hold) still names
    // an account for the system: a second line of that name would clash.
    if (KESTUserDBCheckExists(db, upper.c_str(), 0, nullptr, 0) == 1 ||
        kest::account::kept_name_taken(db->pPWDName, kest::account::KeptNames::kColonFile, upper)) {
        KEST_ERR(ERR_KLIB_USER_EXISTS);
        kest_syslog(LOG_ERR, "%s:%d pUser->szName[%s] is EXIST.", KEST_HERE, user.szName);
        return -1;
    }
    UniqueMalloc<KESTUSER> stored;
    if (KESTUserAlloc(&stored.ref(), user.szName, user.szPasswd, user.uid, user.gid == -1 ? kDefaultGid : user.gid,
                      user.szGecos, user.szHomeDir, user.szShell, user.expire, user.szMail, user.privilege) != 0)
        return -1;
    const bool allocated = stored.get()->uid == -1;
    if (allocated) {
        int uid = KESTUserGetFreeUid(db);
        if (uid < 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTUserGetFreeUid failed. KestErr=[0x%04X]", KEST_HERE, KLIBErrGet());
            return -1;
        }
        stored.get()->uid = uid;
    }
    if (KESTUserDBSet(db, nullptr, 0, stored.get()) != 0) return -1;
    entry.uid = stored.get()->uid;
    entry.gid = stored.get()->gid;
    // The user is written; a counter that could not be kept only makes the
    // entry count as failed.
    if (allocated && record_current_uid(db, entry.uid) != 0) return -1;
    return 0;
}

}  // namespace kest::userops
