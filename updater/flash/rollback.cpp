// The way back: every partition the write touched, or would have touched,
// is put back from the backup at its old place, and then the FIS directory
// is put back as it was.
//
// Like the write, the way back checks before it erases: each backup copy
// must be readable and hold the bytes it was written with, and a partition
// is erased only when a sound copy is there to take its place. Each
// partition gets three rounds of placement, erase, copy and read-back; one
// that cannot be restored does not stop the others, and the FIS directory
// comes last, once the partitions lie where it says they do.
#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include <kest/mtd.h>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr int kAttempts = 3;

// A partition to put back, with what is known about its copy.
struct Target {
    const unsigned char *before;  // its FIS entry before the update
    UPDTFISName name;
    const char *device;
    UPDTJournalBackup backup;
    bool sound = false;           // the copy can be restored from
};

// What the copy of `before` should be: the journal's record of it, or, with
// no journal, a copy as long as the partition was.
UPDTJournalBackup expected_backup(const unsigned char *before, const UPDTFISName &name, const UPDTJournal &journal) {
    for (const UPDTJournalBackup &backup : journal.backups)
        if (backup.name == name.text) return backup;
    UPDTJournalBackup backup;
    backup.name = name.text;
    backup.flash_base = UPDTFISFlashBase(before);
    backup.size = UPDTFISSize(before);
    backup.data_length = UPDTFISDataLength(before);
    backup.bytes = backup.size;
    return backup;
}

// Reads the copy: sound when it is readable and, as far as known, of the
// length and contents it was written with. Fills in the digest.
bool check_backup(UPDTJournalBackup &backup) {
    if (!backup.digest.empty()) return UPDTBackupIsSound(backup);
    uint64_t bytes = 0;
    backup.digest = UPDTFileDigest(UPDTBackupPath(backup.name.c_str()).c_str(), 0, &bytes);
    return !backup.digest.empty() && bytes == backup.bytes;
}

bool overlaps(uint32_t start, uint32_t size, uint32_t other_start, uint32_t other_size) {
    return uint64_t{start} < uint64_t{other_start} + other_size && uint64_t{other_start} < uint64_t{start} + size;
}

// Whether the write may have changed the partition's old region: it placed
// the partition itself, or another one over its old place. Without a
// journal nothing is known, so everything may have changed.
bool may_have_changed(const Target &target, const UPDTJournal &journal) {
    if (!journal.found) return true;
    for (const UPDTJournalPlacement &placement : journal.placements)
        if (placement.name == target.name.text ||
            overlaps(placement.start, placement.size, UPDTFISFlashBase(target.before), UPDTFISSize(target.before)))
            return true;
    return false;
}

bool holds_backup(const Target &target) {
    if (target.backup.digest.empty()) return false;
    uint64_t bytes = 0;
    return UPDTFileDigest(target.device, target.backup.bytes, &bytes) == target.backup.digest;
}

// Whether the write placed the partition anywhere but its old place.
// Without a journal nothing is known.
bool moved(const Target &target, const UPDTJournal &journal) {
    if (!journal.found) return true;
    for (const UPDTJournalPlacement &placement : journal.placements)
        if (placement.name == target.name.text &&
            (placement.start != UPDTFISFlashBase(target.before) || placement.size != UPDTFISSize(target.before)))
            return true;
    return false;
}

// Whether the partition already lies at its old place with the contents its
// backup recorded, so that putting it back would change nothing. One the
// write never moved is read where it lies, without a request: a request
// that fails on every attempt must not turn an untouched partition into one
// that "could not be restored".
bool holds_backup_at_old_place(const Target &target, const UPDTJournal &journal) {
    if (target.backup.digest.empty()) return false;
    if (!moved(target, journal)) return holds_backup(target);
    return KESTMTDModifyPartitionSize(target.device, UPDTFISFlashBase(target.before), UPDTFISSize(target.before)) ==
               0 &&
           holds_backup(target);
}

// One round: placement, unlock, erase, copy, read-back.
bool restore_round(const Target &target, const char *function) {
    if (KESTMTDModifyPartitionSize(target.device, UPDTFISFlashBase(target.before), UPDTFISSize(target.before)) !=
        0) {
        kest_syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", function);
        return false;
    }
    if (KESTMTDUnlockPartition(target.device) != 0) {
        kest_syslog(LOG_ERR, "%s: unlock [%s] fail", function, target.device);
        return false;
    }
    kest_syslog(LOG_ERR, "%s:%d(%s) KESTMTDErasePartition(%s)...", KEST_HERE, function, target.device);
    if (KESTMTDErasePartition(target.device) != 0) {
        kest_syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", function);
        return false;
    }
    // The copy is read through the backup folder the run holds open.
    std::string command = kest::shell_format("/bin/dd if=\"%s\" of=\"%s\" bs=131072",
                                             kest::shell_in_quotes(UPDTBackupPath(target.name.text)).c_str(),
                                             kest::shell_in_quotes(target.device).c_str());
    kest_syslog(LOG_ERR, "%s(%d): command=[%s]", function, __LINE__, command.c_str());
    if (UPDTExecute(command.c_str()) != 0) return false;
    if (!holds_backup(target)) {
        kest_syslog(LOG_ERR, "%s(%d): [%s] does not read back as its backup", function, __LINE__, target.device);
        return false;
    }
    return true;
}

// Puts one partition back through up to three rounds. True when it holds its copy.
bool restore_partition(const Target &target, const char *function) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (UPDTJournalStep("rollback 0x%X %s", attempt, target.name.text) != 0) return false;
        if (restore_round(target, function)) return true;
    }
    return false;
}

// The directory on the flash now; empty when it cannot be read.
std::vector<unsigned char> read_directory() {
    int bytes = 0;
    if (KESTMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) < 0 || bytes <= 0) return {};
    std::vector<unsigned char> directory(static_cast<size_t>(bytes));
    if (KESTMTDGetPartitionInfo(gszDevMtdPartition, directory.data(), bytes, &bytes) < 0) return {};
    directory.resize(static_cast<size_t>(bytes));
    return directory;
}

bool same_entry(const unsigned char *a, const unsigned char *b) {
    return std::string(UPDTFISEntryName(a).text) == UPDTFISEntryName(b).text &&
           UPDTFISFlashBase(a) == UPDTFISFlashBase(b) && UPDTFISSize(a) == UPDTFISSize(b) &&
           UPDTFISDataLength(a) == UPDTFISDataLength(b);
}

// Entries of `entries` that the directory on the flash does not hold as
// they were, leaving out those at `kept`.
std::vector<int> differing_entries(const unsigned char *entries, int count, const std::vector<int> &kept) {
    std::vector<unsigned char> now = read_directory();
    int now_count = static_cast<int>(now.size() / kFISEntrySize);
    std::vector<int> differing;
    for (int index = 0; index < count; ++index)
        if (std::find(kept.begin(), kept.end(), index) == kept.end() &&
            (index >= now_count || !same_entry(UPDTFISEntryAt(entries, index), UPDTFISEntryAt(now.data(), index))))
            differing.push_back(index);
    if (now.empty() || now_count != count) differing.push_back(-1);  // the directory as a whole
    return differing;
}

// A partition that could not be put back keeps the entry the directory now
// gives it (the write's, when the write recorded its new image), so that the
// directory still describes what the partition holds; it is placed where
// that entry says, in case a round of the way back moved it.
void keep_entry(const Target &target, const char *function) {
    std::vector<unsigned char> now = read_directory();
    int index = GetIdxByName(target.name.text, now.data(), static_cast<int>(now.size() / kFISEntrySize));
    if (index < 0) return;
    const unsigned char *entry = UPDTFISEntryAt(now.data(), index);
    if (KESTMTDModifyPartitionSize(target.device, UPDTFISFlashBase(entry), UPDTFISSize(entry)) != 0)
        kest_syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", function);
}

// The FIS directory back as it was, except the entries at `kept` (partitions
// that could not be put back): every entry that differs is rewritten, three
// rounds at most; when that does not make it whole and its copy is sound,
// and no entry is kept, the directory's partition is restored from the copy.
bool restore_directory(const unsigned char *entries, int count, const std::vector<int> &kept, const Target *copy,
                       const char *function) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<int> differing = differing_entries(entries, count, kept);
        if (differing.empty()) break;
        if (UPDTJournalStep("fisdir 0x%X", attempt) != 0) return false;
        for (int index : differing) {
            if (index < 0) continue;
            const unsigned char *before = UPDTFISEntryAt(entries, index);
            KESTFISENTRY entry = UPDTFISRecord(UPDTFISEntryName(before).text, UPDTFISFlashBase(before),
                                               UPDTFISSize(before), UPDTFISDataLength(before));
            if (KESTMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0)
                kest_syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", function);
        }
    }
    bool whole = differing_entries(entries, count, kept).empty();
    // The entries are back; the bytes around them must be too. The copy
    // would also put back the entries that must stay.
    if (kept.empty() && copy && copy->sound && (!whole || !holds_backup(*copy)))
        whole = restore_partition(*copy, function);
    return whole && differing_entries(entries, count, kept).empty();
}

}  // namespace

int UPDTRestoreFromBackup(const unsigned char *entries, int count, const std::vector<int> &indexes,
                          const char *function) {
    UPDTJournal journal = UPDTJournalRead();
    if (journal.found && !journal.trusted) {
        kest_syslog(LOG_ERR, "%s(%d): the journal of the backup is not this update's own: nothing is restored from it",
                    function, __LINE__);
        return -1;
    }
    // First every copy is checked, before anything is erased.
    std::vector<Target> targets;
    bool restored = true;
    const Target *directory = nullptr;
    Target directory_target;
    for (int index = -1; index < count; ++index) {
        if (index >= 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end()) continue;
        // The directory's own copy is always looked at: it is put back last.
        int entry_index = index >= 0 ? index : GetIdxByName("FIS Directory", entries, count);
        if (entry_index < 0) continue;
        Target target;
        target.before = UPDTFISEntryAt(entries, entry_index);
        target.name = UPDTFISEntryName(target.before);
        target.device = SzUPDTGetDeviceByName(target.name.text);
        if (!target.device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", function, __LINE__);
            restored = false;
            continue;
        }
        target.backup = expected_backup(target.before, target.name, journal);
        target.sound = check_backup(target.backup);
        if (std::string(target.device) == gszDevMtdPartition) {
            if (index < 0) {
                directory_target = target;
                directory = &directory_target;
            }
            continue;
        }
        if (!target.sound)
            kest_syslog(LOG_ERR, "%s(%d): the backup of [%s] cannot be read or has changed", function, __LINE__,
                        target.name.text);
        targets.push_back(target);
    }

    std::vector<int> kept;  // entries of partitions that could not be put back
    auto not_restored = [&](const Target &target) {
        kest_syslog(LOG_ERR, "%s(%d): [%s] could not be restored", function, __LINE__, target.name.text);
        restored = false;
        keep_entry(target, function);
        kept.push_back(static_cast<int>((target.before - entries) / kFISEntrySize));
    };
    for (const Target &target : targets) {
        // Nothing to put back: the write never changed it, or failed before it did.
        if (holds_backup_at_old_place(target, journal)) {
            kest_syslog(LOG_ERR, "%s(%d): [%s] holds its backup and stays as it is", function, __LINE__,
                        target.name.text);
            UPDTJournalStep("restored %s", target.name.text);
            continue;
        }
        if (!target.sound) {
            if (may_have_changed(target, journal)) {
                not_restored(target);
            } else {
                kest_syslog(LOG_ERR, "%s(%d): [%s] was never changed and stays as it is", function, __LINE__,
                            target.name.text);
            }
            continue;
        }
        if (!restore_partition(target, function)) {
            not_restored(target);
            continue;
        }
        UPDTJournalStep("restored %s", target.name.text);
    }

    if (!restore_directory(entries, count, kept, directory, function)) {
        kest_syslog(LOG_ERR, "%s(%d): [%s] could not be restored", function, __LINE__, "FIS Directory");
        restored = false;
    }
    return restored ? 0 : -1;
}

int UPDTRollBack(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    std::vector<int> indexes;
    bool found_all = true;
    for (int record = 0; record < giPartitionCount; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        if (!patch.fneedupdate) {
            kest_syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, patch.part);
            continue;
        }
        int index = GetIdxByName(patch.part, entries, count);
        if (index < 0) {
            kest_syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, record,
                        patch.part);
            found_all = false;
            continue;
        }
        indexes.push_back(index);
    }
    int result = UPDTRestoreFromBackup(entries, count, indexes, __func__);
    return found_all ? result : -1;
}
