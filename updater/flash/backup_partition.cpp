// The backup of every flash partition before anything is erased.
#include <fcntl.h>
#include <syslog.h>

#include <memory>
#include <string>

#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sha256.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"

namespace {

// Copies the whole partition to its backup in the backup folder (a new file,
// never through a link), hashing the bytes on the way: the digest recorded
// is the one of what was written, and the copy is hashed again before it is
// ever restored from. Returns the digest, or empty (logged).
std::string copy_partition(const char *device, const UPDTFISName &name, uint64_t *bytes, const char *function) {
    *bytes = 0;
    kest::UniqueFd in(::open(device, O_RDONLY | O_CLOEXEC));
    kest::UniqueFd out(UPDTBackupOpen(name.text, O_WRONLY | O_CREAT | O_EXCL));
    if (!in || !out) {
        kest_syslog(LOG_ERR, "%s(%d): fail to copy %s to its backup, errno = %d", function, __LINE__, device, errno);
        return {};
    }
    constexpr size_t kChunk = 128 * 1024;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    kest::Sha256 hash;
    for (;;) {
        ssize_t n = kest::read_full(in.get(), chunk.get(), kChunk);
        if (n < 0 || !kest::write_full(out.get(), chunk.get(), static_cast<size_t>(n))) {
            kest_syslog(LOG_ERR, "%s(%d): fail to copy %s to its backup, errno = %d", function, __LINE__, device,
                        errno);
            return {};
        }
        hash.update(chunk.get(), static_cast<size_t>(n));
        *bytes += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < kChunk) break;
    }
    if (out.close() != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to copy %s to its backup, errno = %d", function, __LINE__, device, errno);
        return {};
    }
    return hash.hex();
}

// Copies the partition and records the copy in the journal: only a copy
// whose every byte was written and hashed may later replace the partition.
int record_copy(const unsigned char *entry, const UPDTFISName &name, const char *device, const char *function) {
    UPDTJournalBackup backup;
    backup.name = name.text;
    backup.flash_base = UPDTFISFlashBase(entry);
    backup.size = UPDTFISSize(entry);
    backup.data_length = UPDTFISDataLength(entry);
    kest_syslog(LOG_ERR, "%s(%d): copy [%s] to [%s/%s/mtd_%s]", function, __LINE__, device, gszPackageDir,
                kUPDTBackupDir, name.text);
    backup.digest = copy_partition(device, name, &backup.bytes, function);
    if (backup.digest.empty()) return -1;
    return UPDTJournalAddBackup(backup);
}

}  // namespace

int UPDTBackupOldPartition(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }

    // The folder is made private and held open: whoever can write the
    // package directory cannot reach into it or redirect its files.
    if (UPDTBackupDirMake() != 0) return -1;
    if (UPDTJournalBegin() != 0) return -1;

    for (int index = 0; index < count; ++index) {
        const unsigned char *entry = UPDTFISEntryAt(entries, index);
        UPDTFISName name = UPDTFISEntryName(entry);
        const char *device = SzUPDTGetDeviceByName(name.text);
        if (!device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (record_copy(entry, name, device, __func__) != 0) return -1;
        UPDTSetProgress('P', 30 + 5 * index);
    }
    // Every copy is in place and matches: from here on the flash may change.
    return UPDTJournalStep("flash");
}
