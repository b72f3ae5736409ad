#include "updater/run/finish_update.hpp"

#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr const char *kVolumeArchive = "KestUpgrade.tar.gz";

constexpr const char *kNotRestoredMessage =
    "The update failed and the flash could not be restored: your Vaultor may not start again. Do not turn it off "
    "or restart it; run the update again to restore the flash, and contact technical support if this message "
    "appears again.";

}  // namespace

void UPDTMoveSystemArchive(const char *function) {
    std::string archive = std::string(gszPackageDir) + "/" + kUPDTSystemArchive;
    struct stat status;
    if (::stat(archive.c_str(), &status) != 0) return;
    std::string command = kest::shell_format("/bin/mv -f %s/%s %s/%s", kest::shell_word(gszPackageDir).c_str(),
                                             kUPDTSystemArchive, kest::shell_word(gszVolume).c_str(), kVolumeArchive);
    if (UPDTExecute(command.c_str()) != 0)
        kest_syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", function, __LINE__, kUPDTSystemArchive, gszVolume,
                    kVolumeArchive);
}

void UPDTRemoveBackupDir(void) {
    UPDTJournalRemove();
    std::string command =
        kest::shell_format("/bin/rm -rf %s/%s", kest::shell_word(gszPackageDir).c_str(), kUPDTBackupDir);
    kest_syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
    UPDTExecute(command.c_str());
}

int UPDTFlashNotRestored(void) {
    UPDTSetExtraMessage(kNotRestoredMessage);
    return kUPDTFlashNotRestored;
}
