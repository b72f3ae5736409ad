// Recording which state of the text files the user record files mirror.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::user {

// Stats each text file. An optional file that is missing is marked absent and is not an error. Any
// other stat failure logs errno and fails with ERR_KLIB_STAT. present is cleared first so a
// skipped file never keeps an earlier stamp.
int take_text_stamps(TextStamps &stamps) {
    for (int i = 0; i < kTextFiles; ++i) {
        stamps.present[i] = false;
        if (optional_text_missing(kTextPaths[i])) continue;
        if (::stat(kTextPaths[i], &stamps.status[i]) != 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KEST_HERE, kTextPaths[i], saved);
            KEST_ERR(ERR_KLIB_STAT);
            return -1;
        }
        stamps.present[i] = true;
    }
    return 0;
}

// Gives each record file the stamp of the text file it mirrors, or none when that text file is
// absent. It stops at the first failure, leaving earlier files stamped.
int store_text_stamps(KESTUSERDB *db, const TextStamps &stamps) {
    // The uid file mirrors /etc/passwd like the name file.
    struct Pair {
        KESTBDB *file;
        TextFile text;
    };
    const Pair pairs[] = {{db->pPWDName, kPasswdText},
                          {db->pPWDUID, kPasswdText},
                          {db->pPWDShadow, kShadowText},
                          {db->pPWDKestser, kKestUserText},
                          {db->pPWDSMB, kSmbText}};
    for (const auto &pair : pairs) {
        const struct stat *status = stamps.present[pair.text] ? &stamps.status[pair.text] : nullptr;
        if (kest::bdb::set_text_stamp(pair.file, status) != 0) return -1;
    }
    return 0;
}

}  // namespace kest::user

extern "C" int UserDbConfSyncTimeSet(KESTUSERDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::user::TextStamps stamps;
    // Every text file is statted before any stamp is stored, so a stat failure leaves all record
    // files untouched.
    if (kest::user::take_text_stamps(stamps) != 0) return -1;
    return kest::user::store_text_stamps(pDb, stamps);
}
