// The rewrite of a text file that the account databases dump.
#include "sdk/account/text_file_rewrite.hpp"

#include <kest/error.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::account {

int begin_dump(kest::file::SafeRewrite &rewrite, const char *path) {
    // Both a failed path check and a failed start are reported as the open error.
    if (rewrite.inspect_path(path, 0644) != 0 || rewrite.begin(path, true) != 0) {
        kest_syslog(LOG_ERR, "%s:%d Fail to open file[%s]", KEST_HERE, path);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return 0;
}

int flush_dump(kest::file::SafeRewrite &rewrite) {
    // errno is cleared so that a failure found only by ferror, with no errno set, falls to the
    // write error.
    errno = 0;
    // ferror also catches failed earlier writes, since the stream's error flag stays set.
    if (std::fflush(rewrite.out()) == 0 && !std::ferror(rewrite.out())) return 0;
    // errno is saved before logging, which may change it.
    int saved = errno;
    kest_syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", KEST_HERE, saved);
    KEST_ERR(saved == ENOSPC ? ERR_KLIB_NO_SPACE : ERR_KLIB_WRITE);
    return -1;
}

}  // namespace kest::account
