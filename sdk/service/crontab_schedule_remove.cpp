/*
 * Removes a command's crontab line by calling KESTUpdateCrontab with no new line. A command that
 * has no line counts as success and leaves the table unchanged.
 */
#include <kest/error.h>
#include <kest/schedule.h>

#include <syslog.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

extern "C" int KESTScheduleRemove(const char *szCommand) {
    if (szCommand == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (KESTUpdateCrontab(szCommand, nullptr) < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", __func__, __LINE__);
        return -1;
    }
    return 0;
}
