// Reading one record.
#include <syslog.h>

#include <cerrno>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTBDbGet(KESTBDB *pDb, const void *pKey, int cbKey, void **ppValue, int *pcbValue) {
    if (!pDb || !pKey || cbKey <= 0 || !ppValue || !pcbValue || (*ppValue && *pcbValue <= 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    DBT key = {const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    DBT value = {};
    int result = pDb->db->get(pDb->db, &key, &value, 0);
    if (result < 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->get failed.", KEST_HERE, saved);
        KEST_ERR(kest::bdb::read_error(saved));
        return -1;
    }
    if (result > 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    return kest::bdb::copy_out(value, ppValue, pcbValue);
}
