/*
 * Reads the md array number from a "/dev/mdN" path for the RAID calls.
 */
#include "sdk/raid/md_number.hpp"

#include <syslog.h>

#include <cstdio>

#include <kest/error.h>
#include <kest/raid.h>

#include "sdk/support/log.hpp"

namespace kest::raid {

bool md_number(const char *path, int &number, const char *file, int line) {
    // Text after the digits is ignored, so "/dev/md3p1" gives 3.
    if (std::sscanf(path, "/dev/md%d", &number) == 1) return true;
    kest_syslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", file, line, path);
    KLIBErrSetEx(ERR_KLIB_NOT_MD_DEVICE, file, line);
    return false;
}

}  // namespace kest::raid
