// The one way the updater runs a shell command line.
#include <sys/wait.h>
#include <syslog.h>

#include <cstdlib>

#include "sdk/support/log.hpp"
#include "updater/run/report.hpp"

int UPDTExecute(const char *command) {
    if (!command) return -1;
    int status = std::system(command);
    if (status == -1) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, -1);
        return -1;
    }
    // A command killed by a signal (a dd stopped half-way) did not do its job:
    // report it as the shell would, 128 + the signal.
    if (WIFSIGNALED(status)) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command,
                    128 + WTERMSIG(status));
        return -1;
    }
    int code = status / 256;
    if (code != 0) {
        kest_syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, command, code);
        return -1;
    }
    return 0;
}
