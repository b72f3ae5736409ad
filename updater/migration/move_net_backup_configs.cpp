// The new firmware keeps a network backup target's application settings
// ("configbackup.dss") in the target's "@app" folder.
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"
#include "updater/run/report.hpp"

namespace {

constexpr const char *kNetBackupRoot = "/var/services/NetBackup";

// Makes sure the target's "@app" folder exists. False when the entry must
// be skipped (the reason is logged).
bool ensure_app_folder(const std::string &app) {
    struct stat status {};
    if (::stat(app.c_str(), &status) == 0) return true;
    if (errno != ENOENT) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d Failed to stat [%s], errno=[%d/%m]", UPDT_HERE, app.c_str(), saved);
        return false;
    }
    if (::mkdir(app.c_str(), 0777) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", UPDT_HERE, app.c_str(), saved);
        return false;
    }
    // mkdir's mode passes through the umask; every backup client must be
    // able to write the folder.
    if (::chmod(app.c_str(), 0777) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d Failed to chmod!! szPath=[%s], errno=[%d/%m]", UPDT_HERE, app.c_str(), saved);
    }
    return true;
}

}  // namespace

void UPDTMoveNetBackupConfigs(void) {
    kest::UniqueDir dir(::opendir(kNetBackupRoot));
    if (!dir) return;
    while (const struct dirent *entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string target = std::string(kNetBackupRoot) + "/" + entry->d_name;
        const std::string config = target + "/configbackup.dss";
        struct stat status {};
        if (::stat(config.c_str(), &status) != 0) continue;
        const std::string app = target + "/@app";
        if (!ensure_app_folder(app)) continue;
        // The target's name comes from the disk: it stays one word.
        const std::string command = kest::shell_format("mv %s %s/configbackup.dss", kest::shell_word(config).c_str(),
                                                       kest::shell_word(app).c_str());
        [[maybe_unused]] int ignored = UPDTSystem(command.c_str());
    }
}
