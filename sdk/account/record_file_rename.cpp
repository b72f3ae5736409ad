// Putting a rebuilt record file in place of the live one.
#include "sdk/account/record_file_rename.hpp"

#include <kest/error.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::account {

int rename_record_file(const char *from, const char *to) {
    if (std::rename(from, to) == 0) return 0;
    int saved = errno;
    kest_syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", KEST_HERE, from, to, -1);
    KEST_ERR(saved == EACCES ? ERR_KLIB_PERMISSION : ERR_KLIB_RENAME);
    return -1;
}

}  // namespace kest::account
