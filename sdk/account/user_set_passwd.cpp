/*
 * Writes new password hashes for a batch of users into their shadow and Samba records in the user
 * set, then dumps the set to the system files. Every hash, LM and NT text is checked before the
 * set is opened, so one bad text rejects the whole batch. Null entries, and users whose shadow
 * record is missing or has the wrong field count, are skipped without failing. A failed write of
 * either record discards the set and fails the call. The dump runs only when at least one shadow
 * record was rewritten.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <syslog.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// A shadow line of nine colon-separated fields and a Samba line of seven are the only shapes
// rewritten; any other count is skipped as not understood.
constexpr size_t kShadowFields = 9;
constexpr size_t kSmbFields = 7;

// Null passes here because such an entry is skipped later. Otherwise the text must be exactly
// KEST_USER_SMB_HASH_TEXT_SIZE - 1 characters, the size counting the terminator, and every
// character must be a hex digit.
bool is_hash_text(const char *text) {
    if (text == nullptr) return true;
    if (std::strlen(text) != KEST_USER_SMB_HASH_TEXT_SIZE - 1) return false;
    for (const char *at = text; *at; ++at)
        if (!std::isxdigit(static_cast<unsigned char>(*at))) return false;
    return true;
}

// A hash that would end its field or line early would change the fields
// after it, or add a line.
bool stays_one_field(const char *text) { return text == nullptr || std::strpbrk(text, ":\n\r") == nullptr; }

// Runs over every entry before the set is opened, so a bad text leaves all files untouched.
bool entries_fit(const char *const *hashes, const char *const *lm, const char *const *nt, int count) {
    for (int i = 0; i < count; ++i)
        if (!stays_one_field(hashes[i]) || !is_hash_text(lm[i]) || !is_hash_text(nt[i])) return false;
    return true;
}

std::string field(std::string_view text) { return std::string(text); }

// Stores the new hash in the user's shadow line. 1 stored, 0 skipped, -1.
int store_shadow(KESTUSERDB *db, const std::string &upper, const char *hash) {
    std::string line;
    if (kest::user::get_text(db->pPWDShadow, upper, line) != 0) {
        kest_syslog(LOG_NOTICE, "%s:%d KESTBDbGet pPWDShadow [%s] failed. kesterr=0x%04X", KEST_HERE, upper.c_str(),
                    KLIBErrGet());
        // A user without a shadow record yields 0: the caller skips it instead of failing the
        // batch.
        return 0;
    }
    auto fields = kest::user::split_fields(line);
    if (fields.size() != kShadowFields) return 0;
    // Keeps the name, the last-change day and the expiry; sets the minimum age to 0, the maximum
    // to 99999 and the warning to 7; empties the inactive and reserved fields.
    std::string stored = field(fields[0]) + ":" + hash + ":" + field(fields[2]) + ":0:99999:7::" +
                         field(fields[7]) + ":";
    if (kest::user::set_text(db->pPWDShadow, upper, stored) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pPWDShadow failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 1;
}

// Stores the new LM and NT texts in the user's Samba line. 1, 0 or -1.
int store_smb(KESTUSERDB *db, const std::string &upper, const char *lm, const char *nt) {
    std::string line;
    if (kest::user::get_text(db->pPWDSMB, upper, line) != 0) {
        kest_syslog(LOG_NOTICE, "%s:%d KESTBDbGet pPWDSMB [%s] failed. kesterr=0x%04X", KEST_HERE, upper.c_str(),
                    KLIBErrGet());
        return 0;
    }
    auto fields = kest::user::split_fields(line);
    if (fields.size() != kSmbFields) return 0;
    // Keeps the first, second, fifth and sixth fields, puts the new LM and NT texts in the third
    // and fourth, and leaves the seventh empty.
    std::string stored = field(fields[0]) + ":" + field(fields[1]) + ":" + lm + ":" + nt + ":" + field(fields[4]) +
                         ":" + field(fields[5]) + ":";
    if (kest::user::set_text(db->pPWDSMB, upper, stored) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pPWDSMB failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int KESTUserSetPasswd(KESTUSER *const *ppUsers, const char *const *pszHash, const char *const *pszLM,
                                 const char *const *pszNT, int count) {
    if (ppUsers == nullptr || pszHash == nullptr || pszLM == nullptr || pszNT == nullptr || count < 0 ||
        !entries_fit(pszHash, pszLM, pszNT, count)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (count == 0) return 0;
    kest::userops::LockedUserSet set(kest::userops::kPasswdWriteLock);
    if (!set.open()) return -1;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const KESTUSER *user = ppUsers[i];
        if (user == nullptr || user->szName == nullptr || pszHash[i] == nullptr || pszLM[i] == nullptr ||
            pszNT[i] == nullptr)
            continue;
        std::string upper;
        // A name that cannot be uppercased gives -1, which fails the call below the same way a
        // write failure does.
        int shadow = kest::userops::upper_for_lookup(user->szName, upper, KEST_HERE)
                         ? store_shadow(set.db(), upper, pszHash[i])
                         : -1;
        if (shadow == 0) continue;
        // The shadow line counts as a change even when the Samba line is
        // skipped: it must reach /etc/shadow as well.
        changed = true;
        // A Samba record that is missing or misshapen returns 0 and is skipped; only -1 discards
        // the set.
        if (shadow < 0 || store_smb(set.db(), upper, pszLM[i], pszNT[i]) < 0) {
            set.discard();
            return -1;
        }
    }
    if (changed && KESTUserDBDump(set.db()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        set.discard();
        return -1;
    }
    // The result of finish() becomes the call's result.
    return set.finish();
}
