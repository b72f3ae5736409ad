/*
 * Writes one network backup configuration set by handing its network integer and string fields to
 * write_set under the old and new set names.
 */
#include <kest/backup.h>
#include <kest/error.h>
#include <kest/szlist.h>

#include "sdk/service/backup_conf.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTNetBkpConfSetOne(const char *szOldName, const KESTNETBKPCONF *pConf) {
    if (pConf == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    using namespace kest::backup;
    auto fill = [pConf](KLIBSzHash *&hash) { return put_fields(hash, *pConf, kNetInts, kNetStrings); };
    return write_set(__FILE_NAME__, SZF_NETBKP_CONF, szOldName, pConf->szName, fill);
}
