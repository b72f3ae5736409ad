// The backup of every flash partition before anything is erased.
#include <syslog.h>

#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"

namespace {

// Reads the copy back and compares it with the partition, then records it
// in the journal: only a copy known to be whole may later replace the partition.
int record_copy(const unsigned char *entry, const UPDTFISName &name, const char *device, const char *function) {
    UPDTJournalBackup backup;
    backup.name = name.text;
    backup.flash_base = UPDTFISFlashBase(entry);
    backup.size = UPDTFISSize(entry);
    backup.data_length = UPDTFISDataLength(entry);
    // One pass: the copy is hashed while it is compared with the partition.
    backup.digest = UPDTCopyDigest(UPDTBackupPath(name.text).c_str(), device, &backup.bytes);
    if (backup.digest.empty()) {
        kest_syslog(LOG_ERR, "%s(%d): the backup of [%s] does not match %s", function, __LINE__, name.text, device);
        return -1;
    }
    return UPDTJournalAddBackup(backup);
}

}  // namespace

int UPDTBackupOldPartition(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }

    std::string package = kest::shell_word(gszPackageDir);
    std::string command = kest::shell_format("/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", package.c_str(),
                                             kUPDTBackupDir, package.c_str(), kUPDTBackupDir);
    kest_syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
    if (UPDTExecute(command.c_str()) != 0) return -1;
    if (UPDTJournalBegin() != 0) return -1;

    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        UPDTFISName name = UPDTFISEntryName(entry);
        const char *device = SzUPDTGetDeviceByName(name.text);
        if (!device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        command = kest::shell_format("/bin/dd if=\"%s\" of=\"%s/%s/mtd_%s\" bs=16384",
                                     kest::shell_in_quotes(device).c_str(),
                                     kest::shell_in_quotes(gszPackageDir).c_str(), kUPDTBackupDir,
                                     kest::shell_in_quotes(name.text).c_str());
        kest_syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;
        if (record_copy(entry, name, device, __func__) != 0) return -1;
        UPDTSetProgress('P', 30 + 5 * index);
    }
    // Every copy is in place and matches: from here on the flash may change.
    return UPDTJournalStep("flash");
}
