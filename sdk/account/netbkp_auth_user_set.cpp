/*
 * Keeps the backup server's account in step with a user whose name changes, for names
 * KESTNetBackupIsReservedName accepts. NetBackupAuthUserSet compares the old and new names.
 * Becoming reserved adds the name to the smmsp group and adds a secret line. Ceasing to be
 * reserved deletes both. Staying reserved renames the group entry when the name differs and
 * rewrites the secret. server_secret picks that secret first: an MD5-encrypted password keeps the
 * stored secret, and any other password has a new one composed from it.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/netbkp.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "sdk/account/user_ops.hpp"
#include "sdk/service/rsyncd.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::userops {

namespace {

// The secret of the account's secrets line, or false when it cannot be
// formed or read. The secret itself never reaches the log.
bool server_secret(const char *old_name, const char *password, bool &unknown, std::string &secret) {
    unknown = false;
    // Only an old reserved name with an already encrypted password reuses the stored secret, since
    // there is no plaintext to derive a new one from.
    if (KESTNetBackupIsReservedName(old_name) && KESTUserIsPasswdMD5Encrypt(password)) {
        // The password is unchanged: the secret stays what it was.
        char stored[3074] = "";
        if (KESTNetBackupGetServerPasswd(old_name, stored, sizeof stored) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTNetBackupGetServerPasswd() failed!! szOldName=[%s], kesterr=[0x%04X]",
                        KEST_HERE, old_name, KLIBErrGet());
            // A secret that cannot be read is not an error: `unknown` tells the caller to leave
            // the secret line alone, and true is still returned.
            unknown = true;
            return true;
        }
        secret = stored;
        // Wipes the stack copy; explicit_bzero is not optimised away.
        explicit_bzero(stored, sizeof stored);
        return true;
    }
    if (!kest::rsyncd::compose_secret(password, secret)) {
        kest_syslog(LOG_ERR, "%s:%d SzBase64EncodeOneLine() failed!", KEST_HERE);
        return false;
    }
    return true;
}

}  // namespace

int NetBackupAuthUserSet(const char *old_name, const char *new_name, const char *password) {
    // Only a result of exactly 1 counts as reserved.
    const bool old_reserved = KESTNetBackupIsReservedName(old_name) == 1;
    const bool new_reserved = KESTNetBackupIsReservedName(new_name) == 1;
    if (!old_reserved && !new_reserved) return 0;
    std::string secret;
    bool unknown = false;
    // A null password is treated as empty.
    if (!server_secret(old_name, password ? password : "", unknown, secret)) return -1;

    // In each case the group change comes first and the secret second. A failed group change
    // returns before the secret is touched, but a failed secret change leaves the group change in
    // place.
    if (new_reserved && !old_reserved) {
        if (KESTSmmspGroupSet(nullptr, new_name, KEST_SMMSP_OP_ADD) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() add [%s] failed!! kesterr=0x%04X", KEST_HERE, new_name,
                        KLIBErrGet());
            return -1;
        }
        if (KESTNetBackupSetServerPasswd(nullptr, new_name, secret.c_str(), KEST_NETBKP_OP_ADD) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTNetBackupSetServerPasswd() failed", KEST_HERE);
            return -1;
        }
        return 0;
    }
    if (old_reserved && !new_reserved) {
        if (KESTSmmspGroupSet(old_name, nullptr, KEST_SMMSP_OP_DELETE) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() delete [%s] failed!! kesterr=0x%04X", KEST_HERE,
                        old_name, KLIBErrGet());
            return -1;
        }
        if (KESTNetBackupSetServerPasswd(old_name, nullptr, nullptr, KEST_NETBKP_OP_DELETE) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTNetBackupSetServerPasswd() failed", KEST_HERE);
            return -1;
        }
        return 0;
    }
    // Equal names skip the group rename but still rewrite the secret.
    if (std::strcmp(old_name, new_name) != 0 && KESTSmmspGroupSet(old_name, new_name, KEST_SMMSP_OP_RENAME) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() modify [%s]->[%s] failed!! kesterr=0x%04X", KEST_HERE,
                    old_name, new_name, KLIBErrGet());
        return -1;
    }
    // An empty secret would lock the account out of the backup server: a
    // secret that cannot be read back is left as it stands.
    if (unknown) return 0;
    if (KESTNetBackupSetServerPasswd(old_name, new_name, secret.c_str(), KEST_NETBKP_OP_MODIFY) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTNetBackupSetServerPasswd() failed", KEST_HERE);
        return -1;
    }
    return 0;
}

}  // namespace kest::userops
