// Writing one record.
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

// Returns 0, or -1 with the error code set. A key beginning with '#' is a marker; any other key is
// a data record.
extern "C" int KESTBDbSet(KESTBDB *pDb, const void *pKey, int cbKey, const void *pValue, int cbValue) {
    if (!pDb || !pKey || cbKey <= 0 || !pValue || cbValue <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    DBT key = {const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    DBT value = {const_cast<void *>(pValue), static_cast<size_t>(cbValue)};
    // Before a data record changes, the stored text stamp is deleted and synced, so a file cut
    // short after this write reads as no longer matching its text file. Markers skip this step.
    if (*static_cast<const char *>(pKey) != '#' && kest::bdb::drop_text_stamp(pDb) != 0) return -1;
    // A marker keeps one record, also in a file that accepts duplicates.
    if (*static_cast<const char *>(pKey) == '#' && pDb->db->del(pDb->db, &key, 0) < 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", KEST_HERE, saved);
        KEST_ERR(kest::bdb::delete_error(saved));
        return -1;
    }
    // With flags 0, put overwrites the key in a file opened without R_DUP, and adds one more
    // record in a file opened with it.
    if (pDb->db->put(pDb->db, &key, &value, 0) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->put failed.", KEST_HERE, saved);
        KEST_ERR(kest::bdb::write_error(saved));
        return -1;
    }
    return 0;
}
