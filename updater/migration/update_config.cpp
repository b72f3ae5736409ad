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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kest/file.h>

#include "sdk/file/safe_rewrite.hpp"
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

// Drops from "/etc/crontab" the lines `dropped` matches, as `grep -v` did
// before a rename of its output over the table, without the two programs:
// the kept lines (a last line without newline gets one, as grep writes it)
// go through a safe rewrite beside the table, which keeps the table's owner
// and mode. A table with nothing to drop stays as it is.
template <typename Match>
CrontabFilter filter_crontab(Match dropped) {
    kest::UniqueFile table(std::fopen("/etc/crontab", "re"));
    if (!table) return CrontabFilter::kNotFiltered;
    std::string kept, line;
    bool changed = false;
    for (int c; (c = std::fgetc(table.get())) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (dropped(line)) changed = true;
        else kept += line + "\n";
        line.clear();
    }
    if (std::ferror(table.get())) return CrontabFilter::kNotFiltered;
    if (!line.empty()) {
        if (dropped(line)) changed = true;
        else kept += line + "\n";
    }
    if (!changed) return CrontabFilter::kDone;
    kest::file::SafeRewrite rewrite;
    if (rewrite.begin(table.get(), "/etc/crontab") != 0 ||
        std::fwrite(kept.data(), 1, kept.size(), rewrite.out()) != kept.size())
        return CrontabFilter::kNotFiltered;
    return rewrite.commit() == 0 ? CrontabFilter::kDone : CrontabFilter::kNotMoved;
}

// `grep -v 'vacuumdb'`.
bool runs_vacuumdb(const std::string &line) { return line.find("vacuumdb") != std::string::npos; }

// `grep -v '/bin/rm -f /var/log/\*.html'`: the star is literal, the dot any
// character.
bool removes_log_pages(const std::string &line) {
    static const std::string command = "/bin/rm -f /var/log/*";
    for (size_t at = line.find(command); at != std::string::npos; at = line.find(command, at + 1)) {
        const size_t suffix = at + command.size() + 1;
        if (suffix + 4 <= line.size() && line.compare(suffix, 4, "html") == 0) return true;
    }
    return false;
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

    if (filter_crontab(runs_vacuumdb) != CrontabFilter::kDone)
        kest_syslog(LOG_ERR, "%s(%d) Failed to remove vacuumdb from crontab.", UPDT_HERE);
    switch (filter_crontab(removes_log_pages)) {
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
