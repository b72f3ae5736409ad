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
    auto fill = [pConf](KLIBSzHash *&hash) {
        for (const auto &field : kNetInts) {
            char text[2];
            int_to_text(pConf->*field.member, text);
            if (KLIBSzHashSetValue(&hash, field.key, text) < 0) return false;
        }
        for (const auto &field : kNetStrings) {
            const char *value = pConf->*field.member;
            if (KLIBSzHashSetValue(&hash, field.key, value != nullptr ? value : "") < 0) return false;
        }
        return true;
    };
    return write_set(__FILE_NAME__, SZF_NETBKP_CONF, szOldName, pConf->szName, fill);
}
