// Recording which state of the text files the user record files mirror.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int UserDbConfSyncTimeSet(KESTUSERDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The uid file mirrors /etc/passwd like the name file.
    struct Pair {
        KESTBDB *file;
        const char *text;
    };
    const Pair pairs[] = {{pDb->pPWDName, kest::user::kPasswd},
                          {pDb->pPWDUID, kest::user::kPasswd},
                          {pDb->pPWDShadow, kest::user::kShadow},
                          {pDb->pPWDKestser, kest::user::kKestUser},
                          {pDb->pPWDSMB, kest::user::kSmbPasswd}};
    for (const auto &pair : pairs) {
        struct stat status;
        if (kest::user::optional_text_missing(pair.text)) {
            status.st_mtime = 0;
        } else if (::stat(pair.text, &status) != 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KEST_HERE, pair.text, saved);
            KEST_ERR(ERR_KLIB_STAT);
            return -1;
        }
        if (KESTBDbConfSyncTimeSet(pair.file, status.st_mtime) != 0) return -1;
    }
    return 0;
}
