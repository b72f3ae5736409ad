// The run after a kill or a power loss: the journal of the update it
// interrupted says whether the flash may have changed, and the backup set
// it names puts the old flash back before anything else happens.
#include <syslog.h>

#include <cstring>
#include <vector>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/log.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"
#include "updater/run/finish_update.hpp"

namespace {

// The FIS directory as it was before the interrupted update, from the
// journal's record of each backup.
std::vector<unsigned char> entries_before(const UPDTJournal &journal) {
    std::vector<unsigned char> entries(journal.backups.size() * kFISEntrySize, 0);
    for (size_t index = 0; index < journal.backups.size(); ++index) {
        const UPDTJournalBackup &backup = journal.backups[index];
        unsigned char *entry = entries.data() + index * kFISEntrySize;
        std::memcpy(entry, backup.name.c_str(), std::min(backup.name.size(), kFISNameSize - 1));
        kest::store_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE, backup.flash_base);
        kest::store_be32(entry + KESTMTD_FIS_OFF_SIZE, backup.size);
        kest::store_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH, backup.data_length);
    }
    return entries;
}

int restore_changed(const unsigned char *entries, int count) {
    std::vector<int> every;
    for (int index = 0; index < count; ++index) every.push_back(index);
    return UPDTRestoreFromBackup(entries, count, every, "UPDTResolveInterruptedUpdate");
}

// Puts the flash back as the journal's backups describe it, with
// termination requests held. Returns 0 or -1 (logged).
int restore(const UPDTJournal &journal, int (*restore_all)(const unsigned char *entries, int count)) {
    if (journal.backups.empty()) {
        kest_syslog(LOG_ERR, "%s(%d): the interrupted update left no backup to restore from", __func__, __LINE__);
        return -1;
    }
    std::vector<unsigned char> entries = entries_before(journal);
    int count = static_cast<int>(journal.backups.size());
    UPDTHoldTermination hold;
    return (restore_all ? restore_all : restore_changed)(entries.data(), count);
}

}  // namespace

namespace {

int resolve(int (*restore_all)(const unsigned char *entries, int count), bool finish_written) {
    UPDTJournal journal = UPDTJournalRead();
    if (!journal.found) return kUPDTNothingInterrupted;
    if (!journal.trusted) return kUPDTJournalUntrusted;
    kest_syslog(LOG_ERR, "%s(%d): an earlier update was interrupted, its last step: [%s]", __func__, __LINE__,
                journal.last_step.c_str());
    if (!journal.flash || journal.done) {
        UPDTRemoveBackupDir();
        return kUPDTNothingInterrupted;
    }
    // Every new image was written and recorded, and no way back began: only
    // the steps after the write are left (the FIS flash's run can finish them).
    if (journal.written && !restore_all && finish_written) {
        if (UPDTJournalContinue() != 0) return -1;
        kest_syslog(LOG_ERR, "%s(%d): the flash already holds the new images; the update goes on after the write",
                    __func__, __LINE__);
        return kUPDTFlashAlreadyWritten;
    }
    if (restore(journal, restore_all) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): the flash of the interrupted update could not be restored", __func__, __LINE__);
        return -1;
    }
    kest_syslog(LOG_ERR, "%s(%d): the flash is back as it was before the interrupted update", __func__, __LINE__);
    UPDTRemoveBackupDir();
    return kUPDTFlashRestored;
}

}  // namespace

int UPDTResolveInterruptedUpdate(int (*restore_all)(const unsigned char *entries, int count)) {
    return resolve(restore_all, true);
}

int UPDTPutBackInterruptedUpdate(int (*restore_all)(const unsigned char *entries, int count)) {
    return resolve(restore_all, false);
}

int UPDTRollBackInterrupted(void) {
    UPDTJournal journal = UPDTJournalRead();
    if (!journal.trusted) return -1;
    return restore(journal, nullptr);
}
