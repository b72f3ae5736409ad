// An account an administrator made under a name the system now reserves is
// copied, passwords included, to a free name, so its owner keeps a login
// that is theirs. The original stays where it is.
#include <pwd.h>
#include <syslog.h>

#include <kest/account.h>
#include <kest/error.h>
#include <kest/user.h>

#include <cstdio>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/account_lines.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

// True when no account has `name`: the system lookup knows none, and the
// user database none in any letter case (it would take the copy for that
// other account and give it these passwords).
bool name_free(const char *name) {
    if (UPDTUserKnown(name)) return false;
    kest::UniqueMalloc<KESTUSER> user;
    return KESTUserGet(name, &user.ref()) != 0 && KLIBErrGet() == ERR_KLIB_USER_NOT_FOUND;
}

}  // namespace

int UPDTRelocateReservedUser(const char *szName) {
    const struct passwd *holder = ::getpwnam(szName);
    if (holder == nullptr || holder->pw_uid <= 1024) return 0;

    char free_name[64] = "";
    for (int i = 1; i <= 127 && *free_name == '\0'; ++i) {
        char candidate[sizeof free_name];
        std::snprintf(candidate, sizeof candidate, "%s%d", szName, i);
        if (name_free(candidate)) std::snprintf(free_name, sizeof free_name, "%s", candidate);
    }
    if (*free_name == '\0') return -1;

    kest::UniqueMalloc<KESTUSER> old_user;
    if (KESTUserGet(szName, &old_user.ref()) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTUserGet() user [%s].", UPDT_HERE, szName);
        return -1;
    }
    char lm[KEST_USER_SMB_HASH_TEXT_SIZE] = "", nt[KEST_USER_SMB_HASH_TEXT_SIZE] = "";
    if (KESTUserGetSmbPasswd(szName, lm, sizeof lm, nt, sizeof nt) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTUserGetSmbPasswd() user [%s].", UPDT_HERE, szName);
        return -1;
    }

    // A new user of group 100 with the next free uid, home and shell the
    // database's defaults.
    kest::UniqueMalloc<KESTUSER> copy;
    if (KESTUserAlloc(&copy.ref(), free_name, nullptr, -1, 100, old_user.get()->szGecos, nullptr, nullptr,
                      old_user.get()->expire, nullptr, 0) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTUserAlloc() user [%s]. kesterr=[0x%04X]", UPDT_HERE, free_name,
                    KLIBErrGet());
        return -1;
    }
    // A failure here may come from the steps after the account is stored
    // (home folder, service lists); the passwords are set in any case.
    if (KESTUserSet(nullptr, copy.get()) != 0)
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTUserSet() user [%s]. kesterr=[0x%04X]", UPDT_HERE, free_name,
                    KLIBErrGet());

    KESTUSER *users[] = {copy.get()};
    const char *hashes[] = {old_user.get()->szPasswd};
    const char *lms[] = {lm};
    const char *nts[] = {nt};
    if (KESTUserSetPasswd(users, hashes, lms, nts, 1) != 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to KESTUserSetPasswd() user [%s].", UPDT_HERE, free_name);
        return -1;
    }
    return 0;
}
