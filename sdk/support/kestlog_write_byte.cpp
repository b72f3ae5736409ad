/*
 * Makes one write() with no retry, logging the failed count; returns the bytes written or -1.
 */
#include <kest/eventlog.h>
#include <syslog.h>
#include <unistd.h>

#include "sdk/support/log.hpp"

extern "C" int KESTLogWriteByte(int fd, const void *buf, int count) {
    int written = static_cast<int>(::write(fd, buf, static_cast<size_t>(count)));
    if (written == -1) kest_syslog(LOG_ERR, "KESTLogWriteByte(): write() error!, input count is [%d]", count);
    return written;
}
