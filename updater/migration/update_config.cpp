// Phase 3 of the migration, the configuration update pass: obsolete files and
// crontab lines go, the old writeable configuration is saved, service
// accounts, MTU and language keys are brought up to date. Every step runs
// even after a failure; only the removals, the FTP accounts and the saved
// writeable configuration make the pass fail (and the update roll back).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/file.h>

#include "sdk/support/errno_text.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr const char *kRcAtalk = "/usr/kest/etc/rc.atalk";
constexpr const char *kPapdConf = "/usr/kest/etc/papd.conf";
constexpr const char *kManutilConf = "/usr/kest/etc/manutil.conf";

// 0 when `path` is gone, removed now or missing already; otherwise the errno
// of the failed removal.
int removal_error(const char *path) {
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    return errno;
}

enum class CrontabFilter { kDone, kNotFiltered, kNotMoved };

// Drops from "/etc/crontab" the lines the grep command `grep_format` leaves
// out; its "%s" is the file the kept lines go to. That file is made fresh
// with mkstemp: under a fixed name in the world-writable /tmp, a link planted
// beforehand would send what root writes anywhere.
CrontabFilter filter_crontab(const char *grep_format) {
    char temp[] = "/tmp/crontab_tmp.XXXXXX";
    kest::UniqueFd fd(::mkstemp(temp));
    if (!fd) return CrontabFilter::kNotFiltered;
    kest::ScopeExit remove_temp([&temp] { ::unlink(temp); });
    // The table moves in with this file's mode: give it the mode the shell's
    // redirection would give a new file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.get(), 0666 & ~mask) != 0 || fd.close() != 0) return CrontabFilter::kNotFiltered;

    int status = UPDTSystem(kest::shell_format(grep_format, temp).c_str());
    // grep ends with 1 when it kept no line (an empty table is a result);
    // anything above is an error, and its partial output must not replace
    // the table.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return CrontabFilter::kNotFiltered;

    if (UPDTSystem(kest::shell_format("mv -f %s /etc/crontab", temp).c_str()) == -1)
        return CrontabFilter::kNotMoved;
    return CrontabFilter::kDone;
}

}  // namespace

int UPDTUpdateConfig(void) {
    int result = 0;

    if (gblRemoveRcAtalk == 1) {
        if (int error = removal_error(kRcAtalk)) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", UPDT_HERE, __func__, kRcAtalk,
                        error, kest::errno_text(error).c_str());
            result = -1;
        }
    }
    if (gblRemovePapdConf == 1) {
        if (int error = removal_error(kPapdConf)) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", UPDT_HERE, __func__, kPapdConf,
                        error, kest::errno_text(error).c_str());
            result = -1;
        }
    }
    if (gblAddFtpAccounts == 1 && UPDTAddFtpAccounts() < 0) {
        kest_syslog(LOG_ERR, "%s (%d) Failed to add ftp user/group.", UPDT_HERE);
        result = -1;
    }
    if (gblRemoveProfile == 1) {
        if (int error = removal_error("/etc/profile")) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/profile, errno=(%d)[%s]", UPDT_HERE, __func__,
                        error, kest::errno_text(error).c_str());
            result = -1;
        }
    }
    if (gblRemoveJumboFrameScript == 1) {
        if (int error = removal_error("/usr/kest/etc/rc.d/S78JumboFrame.sh")) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to remove /usr/kest/etc/rc.d, errno=(%d)[%s]", UPDT_HERE,
                        __func__, error, kest::errno_text(error).c_str());
            result = -1;
        }
    }
    if (int error = removal_error(kManutilConf)) {
        kest_syslog(LOG_ERR, "%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", UPDT_HERE, __func__, kManutilConf,
                    error, kest::errno_text(error).c_str());
        result = -1;
    }

    if (gblSaveWriteableConfig == 1) {
        if (int error = removal_error("/etc/rc")) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/rc, errno=(%d)[%s]", UPDT_HERE, __func__, error,
                        kest::errno_text(error).c_str());
            result = -1;
        }
        if (int error = removal_error("/etc/fstab")) {
            kest_syslog(LOG_ERR, "%s:%d(%s) Failed to remove /etc/fstab, errno=(%d)[%s]", UPDT_HERE, __func__,
                        error, kest::errno_text(error).c_str());
            result = -1;
        }
        const std::string volume = kest::shell_word(gszVolume);
        // The copy is tried even when the folder could not be made: cp then
        // reports the failure itself.
        for (const std::string &command :
             {kest::shell_format("/bin/mkdir -p %s/s@vedconfig", volume.c_str()),
              kest::shell_format("/bin/cp -a /writeable/configs/* /writeable/logs/* %s/s@vedconfig", volume.c_str())}) {
            if (UPDTSystem(command.c_str()) != 0) {
                int error = errno;
                kest_syslog(LOG_ERR, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", UPDT_HERE, __func__,
                            command.c_str(), error, kest::errno_text(error).c_str());
                result = -1;
            }
        }
    }

    if (int error = removal_error("/usr/kest/etc/php.ini")) {
        kest_syslog(LOG_ERR, "%s:%d(%s) Failed to remove /usr/kest/etc/php.ini, errno=(%d)[%s]", UPDT_HERE,
                    __func__, error, kest::errno_text(error).c_str());
    }

    if (filter_crontab("grep -v 'vacuumdb' /etc/crontab > %s") != CrontabFilter::kDone)
        kest_syslog(LOG_ERR, "%s(%d) Failed to remove vacuumdb from crontab.", UPDT_HERE);
    switch (filter_crontab("grep -v '/bin/rm -f /var/log/\\*.html' /etc/crontab > %s")) {
        case CrontabFilter::kDone:
            break;
        case CrontabFilter::kNotFiltered:
            kest_syslog(LOG_ERR, "%s(%d) Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", UPDT_HERE);
            break;
        case CrontabFilter::kNotMoved:
            kest_syslog(LOG_ERR, "%s(%d) Failed to remove \"rm -f /var/log/*.html\" from crontab.", UPDT_HERE);
            break;
    }

    if (gblLowerMTUValue == 1) {
        char mtu[32] = "";
        if (KLIBFileGetKeyValue(kUPDTKestInfo, "MTUValue", mtu, sizeof mtu, 0) > 0) {
            // The new drivers take at most 8000 bytes; other values stay.
            const char *lower = std::strcmp(mtu, "4074") == 0   ? "4000"
                                : std::strcmp(mtu, "9000") == 0 ? "8000"
                                                                : nullptr;
            if (lower && KLIBFileSetKeyValue(kUPDTKestInfo, "MTUValue", lower, KEST_KEY_VALUE_FORMAT) < 0)
                kest_syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/kestinfo.conf.", UPDT_HERE);
        }
    }
    if (gblMoveMTUValue == 1) {
        char mtu[32] = "";
        bool moved = true;
        if (KLIBFileGetKeyValue(kUPDTKestInfo, "MTUValue", mtu, sizeof mtu, 0) > 0 &&
            KLIBFileSetKeyValue(kUPDTKestInfo, "eth0_mtu", mtu, KEST_KEY_VALUE_FORMAT) < 0) {
            kest_syslog(LOG_ERR, "%s(%d) Failed to update MTUValue in /etc/kestinfo.conf.", UPDT_HERE);
            moved = false;
        }
        // An MTU that did not reach its new key stays under its old one
        // rather than being lost.
        if (moved) KLIBFileRemoveKey(kUPDTKestInfo, "MTUValue");
    }

    if (gblRewritePasswdHome == 1 && UPDTRewritePasswdHome() != 0)
        kest_syslog(LOG_ERR, "%s(%d) Rewrite /etc/passwd user home failed.", UPDT_HERE);
    if (gblCreateUserConf == 1 && UPDTCreateUserConf() != 0)
        kest_syslog(LOG_ERR, "%s(%d) Create /etc/kestuser failed.", UPDT_HERE);
    if (gblCreateMailvaneUsers == 1 && UPDTCreateMailvaneUsers() != 0)
        kest_syslog(LOG_ERR, "%s(%d) Create mailvane users failed.", UPDT_HERE);
    if (gblFixJpnLanguage == 1) UPDTFixJpnLanguage();

    if (gblCopyBondMTU == 1) {
        char mtu[32] = "";
        if (KLIBFileGetKeyValue(kUPDTKestInfo, "eth0_mtu", mtu, sizeof mtu, 0) > 0 &&
            KLIBFileSetKeyValue(kUPDTKestInfo, "bond0_mtu", mtu, KEST_KEY_VALUE_FORMAT) < 0)
            kest_syslog(LOG_ERR, "%s:%d Failed to update [%s] in /etc/kestinfo.conf.", UPDT_HERE, "bond0_mtu");
    }
    return result;
}
