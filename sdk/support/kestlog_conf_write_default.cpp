#include <fcntl.h>
#include <kest/eventlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// The fourteen default lines, in this order. The system log size written
// here (65536) is not the built-in 131072 used while the file is missing.
const char kDefaultLines[] =
    "syslogfile\t=\t\"/var/log/kestsys.log\"\n"
    "syslogfilesize_MAX\t=\t\"65536\"\n"
    "manlogfile\t=\t\"/var/log/kestman1.log\"\n"
    "manlogfilesize_MAX\t=\t\"65536\"\n"
    "connlogfile\t=\t\"/var/log/kestconn.log\"\n"
    "connlogfilesize_MAX\t=\t\"65536\"\n"
    "bkplogfile\t=\t\"/var/log/kestbackup.log\"\n"
    "bkplogfilesize_MAX\t=\t\"65536\"\n"
    "copylogfile\t=\t\"/var/log/kestcopy.log\"\n"
    "copylogfilesize_MAX\t=\t\"65536\"\n"
    "netbkplogfile\t=\t\"/var/log/kestnetbkp.log\"\n"
    "netbkplogfilesize_MAX\t=\t\"65536\"\n"
    "surlogfile\t=\t\"/var/log/kestsur.log\"\n"
    "surlogfilesize_MAX\t=\t\"65536\"\n";

}  // namespace

extern "C" int KESTLogConfWriteDefault(void) {
    // Written beside the target and renamed over it: several programs may log
    // their first event at once, and a half-written file would name a
    // truncated log path.
    char temp_path[] = KEST_LOG_CONF_PATH ".XXXXXX";
    kest::UniqueFd fd(::mkostemp(temp_path, O_CLOEXEC));
    if (!fd) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::ScopeExit remove_temp{[&] { ::unlink(temp_path); }};
    const size_t length = sizeof kDefaultLines - 1;
    if (::write(fd.get(), kDefaultLines, length) != static_cast<ssize_t>(length) || ::fchmod(fd.get(), 0644) != 0 ||
        ::fsync(fd.get()) != 0 || fd.close() != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (::rename(temp_path, KEST_LOG_CONF_PATH) != 0) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    remove_temp.dismiss();
    return 0;
}
