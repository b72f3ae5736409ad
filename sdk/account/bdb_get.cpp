// Reading one record.
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::bdb {

int find(KESTBDB *db, const void *key, int key_length, DBT &value) {
    // The key length is not checked here. KESTBDbGet refuses a length of zero or below before
    // calling.
    DBT wanted = {const_cast<void *>(key), static_cast<size_t>(key_length)};
    value = {};
    int result = db->db->get(db->db, &wanted, &value, 0);
    if (result < 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->get failed.", KEST_HERE, saved);
        KEST_ERR(read_error(saved));
        return -1;
    }
    // The access method's 0 for found and 1 for absent become 1 and 0, so an absent key sets no
    // error.
    return result == 0 ? 1 : 0;
}

}  // namespace kest::bdb

extern "C" int KESTBDbGet(KESTBDB *pDb, const void *pKey, int cbKey, void **ppValue, int *pcbValue) {
    if (!pDb || !pKey || cbKey <= 0 || !ppValue || !pcbValue || (*ppValue && *pcbValue <= 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    DBT value;
    int found = kest::bdb::find(pDb, pKey, cbKey, value);
    if (found < 0) return -1;
    // Unlike find, this public call treats an absent key as an error.
    if (found == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    // The value is copied before any other access-method call can overwrite the buffer it points
    // into.
    return kest::bdb::copy_out(value, ppValue, pcbValue);
}
