/*
 * Switches afpd's guest login module to match whether the guest account has a password.
 * SDKISetGuestAfpd copies afpd.conf to a temporary file. Only when that copy has a "-uamlist" line
 * does it swap one module name for the other and rename the copy over the original, so the live
 * file is replaced in one step. It returns 1 when the file was rewritten, 0 when there is no
 * uamlist line, and -1 on failure.
 */
#include <kest/error.h>
#include <kest/file.h>
#include <kest/proc.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::userops {

namespace {

constexpr const char *kAfpdConf = "/usr/kest/etc/afpd.conf";
constexpr const char *kAfpdConfCopy = "/usr/kest/etc/afpd.conf.tmp";

}  // namespace

int SDKISetGuestAfpd(bool guest_has_password) {
    if (::access(kAfpdConf, F_OK) != 0) {
        KEST_ERR(ERR_KLIB_NO_FILE);
        kest_syslog(LOG_ERR, "%s:%d %s not found!", KEST_HERE, kAfpdConf);
        return -1;
    }
    if (KLIBProcExec("/bin/cp", "-Rf", kAfpdConf, kAfpdConfCopy, nullptr) != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        kest_syslog(LOG_ERR, "%s:%d /bin/cp -Rf %s %s failed!", KEST_HERE, kAfpdConf, kAfpdConfCopy);
        ::unlink(kAfpdConfCopy);
        return -1;
    }
    // The copy never stays behind unless it became the configuration.
    ScopeExit remove_copy([] { ::unlink(kAfpdConfCopy); });
    char line[512];
    int found = KLIBFileGetLine(kAfpdConfCopy, "-uamlist", line, sizeof line, 0);
    if (found < 0) return -1;
    // No uamlist line: the original is left untouched, and the copy is removed on return.
    if (found == 0) return 0;
    // With a password, uams_guest.so becomes uams_noguest.so; without one, the reverse.
    const char *from = guest_has_password ? "uams_guest.so" : "uams_noguest.so";
    const char *to = guest_has_password ? "uams_noguest.so" : "uams_guest.so";
    if (KLIBFileReplaceSubStr(kAfpdConfCopy, from, to) < 0) return -1;
    if (std::rename(kAfpdConfCopy, kAfpdConf) != 0) {
        KEST_ERR(ERR_KLIB_RENAME);
        return -1;
    }
    // After the rename the temporary path no longer exists, so its removal is cancelled.
    remove_copy.dismiss();
    return 1;
}

}  // namespace kest::userops
