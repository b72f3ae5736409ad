/*
 * Asks KESTLogShrink to drop the bytes by which a class's log file exceeds maxSize; an unknown
 * class, a missing file or a file within the limit returns 0.
 */
#include <kest/eventlog.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <climits>

#include "sdk/support/kestlog.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTLogChangeSize(int maxSize, int logClass) {
    const char *path = kest::eventlog::size_change_file(logClass);
    if (path == nullptr) return 0;
    struct stat status {};
    if (::stat(path, &status) != 0) {
        kest_syslog(LOG_ERR, "KESTLogChangeSize : logfile %s not existed", path);
        return 0;
    }
    if (status.st_size <= maxSize) return 0;
    // The excess is capped at INT_MAX so that the cast to int cannot overflow.
    return KESTLogShrink(static_cast<int>(std::min<off_t>(status.st_size - maxSize, INT_MAX)), path);
    return 0;
}
