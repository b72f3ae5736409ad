#include <kest/error.h>
#include <kest/file.h>
#include <kest/schedule.h>

#include <syslog.h>

#include <cstdlib>

#include "sdk/file/add_line.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Tells the cron daemon to reread the table. Its failure is only logged: the
// new table is in the file and the daemon reads it on its next reread.
void hup_crond() {
    if (std::system("/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1") != 0)
        kest_syslog(LOG_ERR, "%s (%d) Failed to hup crond", KEST_HERE);
}

// 1 when the command has a line in the crontab, 0 when not, -1 on error.
int has_line(const char *szCommand) {
    char line[128];
    int found = KLIBFileGetLine(SZF_CRONTAB, szCommand, line, sizeof line, 0);
    // Only the line's presence matters here, not its text: a line too long
    // for the buffer is the command's line all the same.
    if (found < 0 && KLIBErrGet() == ERR_KLIB_BUFFER_TOO_SMALL) return 1;
    return found < 0 ? -1 : found > 0;
}

}  // namespace

extern "C" int KESTUpdateCrontab(const char *szCommand, const char *szLine) {
    // An empty command is contained in every line.
    if (szCommand == nullptr || *szCommand == '\0') {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (szLine != nullptr) {
        int found = has_line(szCommand);
        if (found < 0) {
            kest_syslog(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", KEST_HERE, KLIBErrGet());
            return -1;
        }
        if (found) {
            if (KLIBFileSetLine(SZF_CRONTAB, szCommand, szLine, 0) <= 0) {
                kest_syslog(LOG_ERR, "%s (%d) Failed to set line in crontab (0x%x)", KEST_HERE, KLIBErrGet());
                return -1;
            }
        } else if (kest::file::append_line_by_rewrite(SZF_CRONTAB, szLine) <= 0) {
            // Appended through a rewrite, not in place: a failure part-way
            // must not leave a cut line in the table.
            kest_syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", KEST_HERE, KLIBErrGet());
            return -1;
        }
    } else {
        int removed = KLIBFileSetLine(SZF_CRONTAB, szCommand, nullptr, 0);
        if (removed < 0) {
            kest_syslog(LOG_ERR, "%s (%d) Failed to remove line in crontab (0x%x)", KEST_HERE, KLIBErrGet());
            return -1;
        }
        if (removed == 0) return 0;  // no line: the table is unchanged
    }
    hup_crond();
    return 0;
}
