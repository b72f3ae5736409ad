/*
 * Writes one local backup configuration set: a null configuration is refused, and otherwise
 * write_set receives the old and new set names and a fill step that stores the destination type as
 * text and then the local fields.
 */
#include <kest/backup.h>
#include <kest/error.h>
#include <kest/szlist.h>

#include "sdk/service/backup_conf.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTLocalBkpConfSetOne(const char *szOldName, const KESTLOCALBKPCONF *pConf) {
    if (pConf == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    using namespace kest::backup;
    auto fill = [pConf](KLIBSzHash *&hash) {
        // The && stops at the first failed store, so put_fields runs only after the destination
        // type was stored.
        return KLIBSzHashSetValue(&hash, kDestTypeKey, dest_type_text(pConf->iDestType)) >= 0 &&
               put_fields(hash, *pConf, kLocalInts, kLocalStrings);
    };
    return write_set(__FILE_NAME__, SZF_LOCALBKP_CONF, szOldName, pConf->szName, fill);
}
