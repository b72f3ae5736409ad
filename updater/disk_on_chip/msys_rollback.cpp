// The way back on a disk-on-chip: the old division when the chip was
// re-divided, then every partition from the backup folder. As on the FIS
// flash, every copy is checked before the chip is touched, each partition
// is copied and read back up to three times, and one that cannot be
// restored does not stop the others.
#include <syslog.h>

#include <string>
#include <vector>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/disk_on_chip/msys_update.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr int kPartitions = kest::mtd::kMSysPartitions;
constexpr int kAttempts = 3;

// The copy of partition `name` as the journal recorded it; without a
// journal, a readable copy of the partition's size. True when it can be
// restored from; `*backup` keeps the recorded length and digest either way.
bool sound_backup(const UPDTFISName &name, uint32_t size, const UPDTJournal &journal, UPDTJournalBackup *backup) {
    for (const UPDTJournalBackup &recorded : journal.backups)
        if (recorded.name == name.text) {
            *backup = recorded;
            return UPDTBackupIsSound(recorded);
        }
    backup->name = name.text;
    backup->digest = UPDTFileDigest(UPDTBackupPath(name.text).c_str(), 0, &backup->bytes);
    return !backup->digest.empty() && backup->bytes == size;
}

bool holds_copy(int index, const UPDTJournalBackup &backup) {
    if (backup.digest.empty()) return false;
    uint64_t bytes = 0;
    return UPDTFileDigest(("/dev/mtd" + std::to_string(index)).c_str(), backup.bytes, &bytes) == backup.digest;
}

bool restore_partition(int index, const UPDTJournalBackup &backup, const char *function) {
    const std::string device = "/dev/mtd" + std::to_string(index);
    // The copy is read through the backup folder the run holds open.
    std::string command = kest::shell_format("/bin/dd if=\"%s\" of=\"/dev/mtd%d\" bs=16384",
                                             kest::shell_in_quotes(UPDTBackupPath(backup.name.c_str())).c_str(),
                                             index);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        kest_syslog(LOG_ERR, "%s(%d): command=[%s]", function, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) continue;
        uint64_t bytes = 0;
        if (UPDTFileDigest(device.c_str(), backup.bytes, &bytes) == backup.digest) return true;
        kest_syslog(LOG_ERR, "%s(%d): [%s] does not read back as its backup", function, __LINE__, device.c_str());
    }
    return false;
}

}  // namespace

int UPDTMSysRollBack(const unsigned char *pEntries, int count, int fFormatted) {
    if (!pEntries || count < kPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const UPDTJournal journal = UPDTJournalRead();
    std::vector<UPDTJournalBackup> backups(kPartitions);
    std::vector<bool> sound(kPartitions);
    for (int index = 0; index < kPartitions; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(pEntries, index);
        sound[index] = sound_backup(UPDTFISEntryName(entry), UPDTFISSize(entry), journal, &backups[index]);
        if (!sound[index])
            kest_syslog(LOG_ERR, "%s(%d): the backup of [%s] cannot be read or has changed", __func__, __LINE__,
                        UPDTFISEntryName(entry).text);
    }
    if (fFormatted) {
        uint32_t units[kPartitions];
        for (int index = 0; index < kPartitions; ++index)
            units[index] = UPDTMSysUnitsOf(UPDTFISSize(UPDTFISEntryAt(pEntries, index)));
        if (UPDTMSysFormat(units, kPartitions) != 0) {
            kest_syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    bool restored = true;
    for (int index = 0; index < kPartitions; ++index) {
        UPDTFISName name = UPDTFISEntryName(UPDTFISEntryAt(pEntries, index));
        // Without a new division a partition that still holds its copy has
        // nothing to put back (the boot loader above all).
        if (!fFormatted && holds_copy(index, backups[index])) {
            kest_syslog(LOG_ERR, "%s(%d): [%s] holds its backup and stays as it is", __func__, __LINE__, name.text);
            continue;
        }
        // Without a new division the write reached only the partitions it had images for.
        if (!sound[index] && !fFormatted && !gPatchTable[index].fneedupdate) {
            kest_syslog(LOG_ERR, "%s(%d): [%s] was never changed and stays as it is", __func__, __LINE__, name.text);
            continue;
        }
        if (!sound[index] || !restore_partition(index, backups[index], __func__)) {
            kest_syslog(LOG_ERR, "%s(%d): [%s] could not be restored", __func__, __LINE__, name.text);
            restored = false;
            continue;
        }
        UPDTSetProgress('P', 65 + 5 * index);
        kest_syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, name.text);
    }
    return restored ? 0 : -1;
}

int UPDTMSysRestoreAll(const unsigned char *pEntries, int count) {
    if (!pEntries || count < kPartitions) return UPDTMSysRollBack(pEntries, count, 1);
    // The chip is divided again only when its division is not the old one.
    unsigned char now[kPartitions * kFISEntrySize] = {};
    bool same_division = UPDTMSysGetPartitionInfo(now) == kPartitions;
    for (int index = 0; same_division && index < kPartitions; ++index)
        same_division = UPDTFISSize(UPDTFISEntryAt(now, index)) == UPDTFISSize(UPDTFISEntryAt(pEntries, index));
    return UPDTMSysRollBack(pEntries, count, same_division ? 0 : 1);
}
