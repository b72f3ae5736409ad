// Walking a record file with the handle's cursor.
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// NEXT and any unlisted type read forwards.
unsigned seq_flag(int cursor_type) {
    switch (cursor_type) {
    case KEST_BDB_CUR_AT_KEY:
        return R_CURSOR;
    case KEST_BDB_CUR_FIRST:
        return R_FIRST;
    case KEST_BDB_CUR_LAST:
        return R_LAST;
    case KEST_BDB_CUR_PREV:
        return R_PREV;
    default:
        return R_NEXT;
    }
}

// The movement that passes over a marker just read. A read at a key would
// find the same marker again, so it walks on forwards like a first read.
int walk_on(int cursor_type) {
    switch (cursor_type) {
    case KEST_BDB_CUR_AT_KEY:
    case KEST_BDB_CUR_FIRST:
        return KEST_BDB_CUR_NEXT;
    case KEST_BDB_CUR_LAST:
        return KEST_BDB_CUR_PREV;
    default:
        return cursor_type;
    }
}

}  // namespace

extern "C" int KESTBDbCursorGet(KESTBDB *pDb, int blSkipMarker, void **ppKey, int *pcbKey, void **ppValue,
                                int *pcbValue) {
    // A buffer passed in must come with a positive size. A null buffer is allocated by copy_out.
    if (!pDb || !ppKey || !pcbKey || !ppValue || !pcbValue || (*ppKey && *pcbKey <= 0) ||
        (*ppValue && *pcbValue <= 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    for (;;) {
        DBT key = {};
        DBT value = {};
        // A read at a key starts from the key the caller put in *ppKey, so that key must be set.
        if (pDb->iCursorType == KEST_BDB_CUR_AT_KEY) {
            if (!*ppKey) {
                KEST_ERR(ERR_KLIB_BAD_PARAMETER);
                return -1;
            }
            key.data = *ppKey;
            key.size = static_cast<size_t>(*pcbKey);
        }
        // seq returns below zero on failure and above zero past the last record, which is reported
        // as ERR_KLIB_NO_MORE_RECORDS.
        int result = pDb->db->seq(pDb->db, &key, &value, seq_flag(pDb->iCursorType));
        if (result < 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->seq failed.", KEST_HERE, saved);
            KEST_ERR(kest::bdb::read_error(saved));
            return -1;
        }
        if (result > 0) {
            KEST_ERR(ERR_KLIB_NO_MORE_RECORDS);
            return -1;
        }
        // The found key overwrites the caller's key buffer. Both copies are made before the next
        // seq can reuse the access method's memory.
        if (kest::bdb::copy_out(key, ppKey, pcbKey) != 0 || kest::bdb::copy_out(value, ppValue, pcbValue) != 0)
            return -1;
        // Keys starting with '#' are the file's own markers, such as the text stamp. They are
        // skipped only when blSkipMarker is exactly 1.
        bool marker = key.size > 0 && *static_cast<const char *>(key.data) == '#';
        if (blSkipMarker != 1 || !marker) return 0;
        // The new type is stored on the handle. After FIRST lands on a marker, the loop and every
        // later call read with NEXT.
        pDb->iCursorType = walk_on(pDb->iCursorType);
    }
}
