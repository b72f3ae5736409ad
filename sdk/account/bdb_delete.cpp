// Deleting every record under a key.
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTBDbDelete(KESTBDB *pDb, const void *pKey, int cbKey) {
    if (!pDb || !pKey || cbKey <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Marker keys starting with '#' leave the stamp in place. Any other delete drops the stamp
    // first, so a delete killed partway never leaves a file that claims to mirror its text file.
    if (*static_cast<const char *>(pKey) != '#' && kest::bdb::drop_text_stamp(pDb) != 0) return -1;
    DBT key = {const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    int result = pDb->db->del(pDb->db, &key, 0);
    if (result < 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", KEST_HERE, saved);
        KEST_ERR(kest::bdb::delete_error(saved));
        return -1;
    }
    // A positive result means no record has the key. The stamp has already been dropped by then.
    if (result > 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    return 0;
}
