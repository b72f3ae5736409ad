#include <kest/error.h>
#include <kest/ftp.h>

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sdk/service/ftputil_chroot.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTFTPDeleteChrootUser(const KLIBSzList *pslNames) {
    if (pslNames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile in(std::fopen(SZF_FTP_CHROOT_CONF, "re"));
    if (!in) {
        if (errno == ENOENT) return 0;
        int error = errno;
        KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", __func__, __LINE__, std::strerror(error));
        return -1;
    }
    auto keep_unlisted = [pslNames](const char *name) { return kest::ftp::find_name(pslNames, name) < 0; };
    return kest::ftp::rewrite_list(in.get(), keep_unlisted, [](FILE *) { return true; });
}
