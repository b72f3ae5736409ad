// Writing one local user into the record files.
#include <kest/password.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Bounds the default home path; a longer kHomesDir/name fails with BUFFER_TOO_SMALL instead of
// being cut.
constexpr int kHomeSize = 524;
constexpr size_t kMiscLineSize = 16384;
constexpr int kPasswdLineSize = 4096;
// The shadow change day counts whole days since the epoch; for example, now = 172800 seconds gives
// day 2.
constexpr long kSecondsPerDay = 86400;
// Samba's mark of a hash that no password gives.
constexpr const char *kNoHash = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

using UserGuard = std::unique_ptr<KESTUSER, decltype(&KESTUserFree)>;

// Two upper-case hex digits per byte, so {0x0A, 0xFF} gives "0AFF". The three-byte buffer holds
// two digits and the terminator.
std::string hex(const unsigned char *bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// The LM and NT hashes of a clear password as 32 hex digits each.
bool smb_hashes(const char *password, std::string &lm, std::string &nt) {
    unsigned char lm_hash[KEST_SMB_HASH_SIZE], nt_hash[KEST_SMB_HASH_SIZE];
    if (KLIBEncodingSmbLMHash(password, lm_hash, sizeof lm_hash) != 0 ||
        KLIBEncodingSmbMD4Hash(password, nt_hash, sizeof nt_hash) != 0)
        return false;
    lm = hex(lm_hash, sizeof lm_hash);
    nt = hex(nt_hash, sizeof nt_hash);
    return true;
}

// Everything written for the user, made before anything is changed so that
// a failure leaves the stored user as it was.
struct Lines {
    // The four texts to store: the passwd line, the misc line name:privilege:mail, the shadow line
    // and the Samba line.
    std::string passwd, misc, shadow, smb;
};

// Builds every stored text for the user. An empty home becomes kHomesDir/name, and an empty shell
// becomes kDefaultShell. The user's password counts as unchanged when it equals the old user's
// stored text. An unchanged password is stored as it is, and its Samba hashes are reused from the
// old record. A changed one is encrypted and hashed anew.
int make_lines(const KESTUSER *user, const KESTUSER *old_user, const std::vector<std::string> &old_smb,
               Lines &lines) {
    // A record made by KESTUserAlloc holds empty strings for missing ones.
    char home[kHomeSize];
    const char *home_dir = user->szHomeDir;
    if (!home_dir || !*home_dir) {
        if (std::snprintf(home, sizeof home, "%s/%s", kest::user::kHomesDir, user->szName) >= kHomeSize) {
            KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
            return -1;
        }
        home_dir = home;
    }
    const char *password = user->szPasswd ? user->szPasswd : "";
    const char *mail = user->szMail ? user->szMail : "";
    // The mail ends the misc line, so only a newline would break it; colons in the mail are kept
    // by the reader's substr after the second colon.
    if (std::strchr(mail, '\n')) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char passwd[kPasswdLineSize];
    if (KESTUserDBPack(user->szName, user->uid, user->gid, user->szGecos, home_dir,
                       user->szShell && *user->szShell ? user->szShell : kest::user::kDefaultShell, passwd,
                       sizeof passwd) < 0)
        return -1;
    lines.passwd = passwd;
    lines.misc = std::string(user->szName) + ":" + std::to_string(user->privilege) + ":" + mail;
    if (lines.misc.size() >= kMiscLineSize) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }

    bool unchanged = old_user && std::strcmp(old_user->szPasswd, password) == 0;
    std::string hash = password;
    if (!unchanged) {
        const char *made = SzSDKIWrapMD5Encrypt(password, old_user ? old_user->szPasswd : "");
        if (!made) {
            kest_syslog(LOG_ERR, "%s:%d SzSDKIWrapMD5Encrypt failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        }
        hash = made;
    }
    std::string lm, nt;
    // The Samba line splits into seven fields: name, uid, LM, NT, flags, LCT and an empty one
    // after the last colon. Indices 2 and 3 are the two hashes, as written below.
    if (unchanged && old_smb.size() == 7) {
        lm = old_smb[2];
        nt = old_smb[3];
    } else if (unchanged) {
        // The clear password is unknown: hashing the stored crypt text would
        // make that text a Samba password.
        lm = nt = kNoHash;
    } else if (!smb_hashes(password, lm, nt)) {
        return -1;
    }

    time_t now = ::time(nullptr);
    char line[kPasswdLineSize];
    long today = static_cast<long>(now / kSecondsPerDay);
    // Nine colon-separated fields, matching KESTUserDBUnpackShadow. The expiry field is left empty
    // unless positive, and it reads back as 0.
    if (user->expire > 0)
        std::snprintf(line, sizeof line, "%s:%s:%ld:0:99999:7::%d:", user->szName, hash.c_str(), today, user->expire);
    else
        std::snprintf(line, sizeof line, "%s:%s:%ld:0:99999:7:::", user->szName, hash.c_str(), today);
    lines.shadow = line;
    // LCT carries the current time as eight hex digits. The trailing colon gives the seventh,
    // empty field that the old-record check counts.
    std::snprintf(line, sizeof line, "%s:%d:%s:%s:[U          ]:LCT-%08X:", user->szName, user->uid, lm.c_str(),
                  nt.c_str(), static_cast<unsigned>(now));
    lines.smb = line;
    return 0;
}

// KESTUserDBCheckExists reports a present user as 1; any other result counts as absent here.
bool exists(KESTUSERDB *db, const std::string &upper) { return KESTUserDBCheckExists(db, upper.c_str(), 0, nullptr, 0) == 1; }

}  // namespace

// Creates a user when szOldUpperName is null, otherwise replaces the user stored under that key,
// possibly under a new name. The old user and its Samba fields are read first. A name held by
// someone else is refused. All lines are built before any record is deleted or written. The
// records are then written in this order: name, uid, misc, shadow and Samba.
extern "C" int KESTUserDBSet(KESTUSERDB *pDb, const char *szOldUpperName, int cbOldName, const KESTUSER *pUser) {
    if (!pDb || !pUser || !pUser->szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (!KESTUserIsValidName(pUser->szName)) {
        KEST_ERR(ERR_KLIB_USER_NAME_INVALID);
        return -1;
    }
    std::string upper;
    if (!kest::user::upper_name(pUser->szName, upper)) {
        kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper failed [%s]", KEST_HERE, pUser->szName);
        return -1;
    }
    UserGuard old_user(nullptr, KESTUserFree);
    std::vector<std::string> old_smb;
    std::string old_key;
    if (szOldUpperName) {
        old_key = kest::user::name_key(szOldUpperName, cbOldName);
        KESTUSER *read = nullptr;
        if (KESTUserDBGet(pDb, old_key.c_str(), &read) != 0) {
            KEST_ERR(ERR_KLIB_USER_NOT_FOUND);
            return -1;
        }
        old_user.reset(read);
        std::string smb;
        if (kest::user::get_text(pDb->pPWDSMB, old_key, smb) == 0) {
            for (auto field : kest::user::split_fields(smb)) old_smb.emplace_back(field);
            if (old_smb.size() != 7) {
                KEST_ERR(ERR_KLIB_MALFORMED);
                return -1;
            }
        }
    }
    // A rename must not take over another user's records.
    if ((!szOldUpperName || old_key != upper) && exists(pDb, upper)) {
        KEST_ERR(ERR_KLIB_USER_EXISTS);
        return -1;
    }
    Lines lines;
    if (make_lines(pUser, old_user.get(), old_smb, lines) != 0) return -1;

    bool keep_uid_record = false;
    // A reserved-user refusal from the delete is tolerated only when the key stays the same. In
    // that case the uid record is left as it was rather than rewritten.
    if (szOldUpperName && KESTUserDBDelete(pDb, old_key.c_str()) != 0) {
        if (KLIBErrGet() != ERR_KLIB_USER_RESERVED || old_key != upper) return -1;
        keep_uid_record = true;
    }
    if (kest::user::set_text(pDb->pPWDName, upper, lines.passwd) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pPWDName %s failed. kesterr=0x%04X", KEST_HERE, upper.c_str(),
                    KLIBErrGet());
        return -1;
    }
    // The uid file maps the uid key to the upper-case name, so a lookup by uid can reach the name
    // record.
    if (!keep_uid_record && kest::user::set_text(pDb->pPWDUID, kest::user::uid_key(pUser->uid), upper) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pPWDUID failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (kest::user::set_text(pDb->pPWDKestser, upper, lines.misc) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pPWDKestser failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (kest::user::set_text(pDb->pPWDShadow, upper, lines.shadow) != 0 ||
        kest::user::set_text(pDb->pPWDSMB, upper, lines.smb) != 0)
        return -1;
    return 0;
}
