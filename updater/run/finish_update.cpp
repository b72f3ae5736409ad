#include "updater/run/finish_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sdk/support/dir_sync.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/analysis/package_files.hpp"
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
    const UPDTPackageFile *archive = UPDTPackageFileFind(kUPDTSystemArchive);
    if (!archive) return;
    // A copy from the file the check vouched for, hashed on the way: the
    // package's name may be a link or another file by now, and a rename would
    // move whatever it is. The copy is made under a name of its own and only
    // then takes the archive's name.
    const std::string target = std::string(gszVolume) + "/" + kVolumeArchive;
    const std::string temporary = target + ".XXXXXX";
    std::string name = temporary;
    kest::UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
    bool moved = out && ::fchmod(out.get(), 0644) == 0 && UPDTCopyPackageFileTo(*archive, out.get(), function) &&
                 ::fsync(out.get()) == 0 && out.close() == 0 && ::rename(name.c_str(), target.c_str()) == 0;
    if (!moved) {
        if (name != temporary) ::unlink(name.c_str());
        kest_syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", function, __LINE__, kUPDTSystemArchive, gszVolume,
                    kVolumeArchive);
        return;
    }
    kest::sync_dir(gszVolume);
    // The move's other half: the package keeps no second copy of the archive.
    ::unlinkat(UPDTPackageDirFd(), kUPDTSystemArchive, 0);
}

void UPDTRemoveBackupDir(void) {
    UPDTJournalRemove();
    std::string command =
        kest::shell_format("/bin/rm -rf %s/%s", kest::shell_word(gszPackageDir).c_str(), kUPDTBackupDir);
    kest_syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
    UPDTExecute(command.c_str());
    UPDTBackupDirClose();
}

int UPDTFlashNotRestored(void) {
    UPDTSetExtraMessage(kNotRestoredMessage);
    return kUPDTFlashNotRestored;
}
