/*
 * Removes the given names from the FTP chroot list, matching them regardless of case. It rewrites
 * the file with every other name and appends nothing. A missing list file has nothing to remove,
 * so the call returns 0.
 */
#include <kest/error.h>
#include <kest/ftp.h>

#include <cstdio>

#include "sdk/service/ftputil_chroot.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTFTPDeleteChrootUser(const KLIBSzList *pslNames) {
    if (pslNames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    bool missing = false;
    kest::UniqueFile in = kest::ftp::open_list(missing, __func__, __LINE__);
    if (!in) return missing ? 0 : -1;
    auto keep_unlisted = [pslNames](const char *name) { return kest::ftp::find_name(pslNames, name) < 0; };
    return kest::ftp::rewrite_list(in.get(), keep_unlisted, [](FILE *) { return true; });
}
