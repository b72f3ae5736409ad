#include "updater/flash/flash_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

#include "sdk/support/dir_sync.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/file_unchanged.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr const char *kHeader = "kest-update-journal 1";

kest::UniqueFd gJournal;
std::vector<UPDTJournalBackup> gBackups;
std::vector<struct stat> gBackupFiles;  // each copy as it was when recorded

std::string backup_dir() { return std::string(gszPackageDir) + "/" + kUPDTBackupDir; }
std::string journal_path() { return backup_dir() + "/" + kUPDTJournalName; }

// Whether a line must reach the disk before the step it names is taken:
// every line the next run decides by. The others ride on the next synced
// line (a sync makes every earlier line durable), and losing them with a
// power loss changes no decision: before "flash" nothing on the flash has
// changed (the copies themselves are synced when recorded) and the next run
// discards the set; after it the next run goes by "place" (a placement without
// "placed" counts as carried out), "written", "done" and the way back's lines,
// and reads the FIS directory itself, so "placed", "erase", "write", "verify"
// and "fis" only name the last step in its log.
enum class Sync { now, with_next };

int append_line(const std::string &line, Sync sync, const char *function) {
    if (!gJournal) return 0;
    std::string text = line + "\n";
    // One write per line: a power loss leaves at most the last line cut short.
    if (::write(gJournal.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        (sync == Sync::now && ::fdatasync(gJournal.get()) != 0)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to write the update journal, errno = %d", function, __LINE__, errno);
        return -1;
    }
    return 0;
}

bool parse_hex(const std::string &word, uint64_t *value) {
    if (word.size() < 3 || word.compare(0, 2, "0x") != 0) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(word.c_str() + 2, &end, 16);
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool parse_hex32(const std::string &word, uint32_t *value) {
    uint64_t wide = 0;
    if (!parse_hex(word, &wide) || wide > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
}

// The rest of the line after `words` words and their single spaces: a name.
std::string rest_after(const std::string &line, int words) {
    size_t at = 0;
    for (int word = 0; word < words && at != std::string::npos; ++word) {
        at = line.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

bool parse_backup(const std::string &line, UPDTJournalBackup *backup) {
    std::istringstream in(line);
    std::string kind, base, size, length, bytes;
    in >> kind >> base >> size >> length >> bytes >> backup->digest;
    backup->name = rest_after(line, 6);
    return parse_hex32(base, &backup->flash_base) && parse_hex32(size, &backup->size) &&
           parse_hex32(length, &backup->data_length) && parse_hex(bytes, &backup->bytes) &&
           backup->digest.size() == 2 * SHA256_DIGEST_SIZE && !backup->name.empty();
}

bool parse_placement(const std::string &line, UPDTJournalPlacement *placement) {
    std::istringstream in(line);
    std::string kind, record, start, size;
    in >> kind >> record >> start >> size;
    placement->name = rest_after(line, 4);
    return parse_hex32(start, &placement->start) && parse_hex32(size, &placement->size) && !placement->name.empty();
}

}  // namespace

std::string UPDTBackupPath(const char *name) { return backup_dir() + "/mtd_" + name; }

int UPDTJournalBegin(void) {
    gBackups.clear();
    gBackupFiles.clear();
    gJournal.reset(::open(journal_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!gJournal) {
        kest_syslog(LOG_ERR, "%s(%d): fail to create the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (append_line(kHeader, Sync::with_next, __func__) != 0) return -1;
    // The journal's name is synced with the first copy's (same folder).
    kest::sync_dir(gszPackageDir);
    return 0;
}

int UPDTJournalContinue(void) {
    gBackups.clear();
    gBackupFiles.clear();
    gJournal.reset(::open(journal_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!gJournal) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

int UPDTJournalAddBackup(const UPDTJournalBackup &backup) {
    char line[512];
    std::snprintf(line, sizeof line, "backup 0x%08X 0x%08X 0x%08X 0x%llX %s %s", backup.flash_base, backup.size,
                  backup.data_length, static_cast<unsigned long long>(backup.bytes), backup.digest.c_str(),
                  backup.name.c_str());
    // The journal's line promises a copy that survives a power loss: the copy
    // and its name reach the disk before the line does. dd leaves them in the
    // page cache only, and a lost copy would make the rollback impossible.
    struct stat file {};
    kest::UniqueFd copy(::open(UPDTBackupPath(backup.name.c_str()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy || ::fstat(copy.get(), &file) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): the backup of [%s] is gone, errno = %d", __func__, __LINE__,
                    backup.name.c_str(), errno);
        return -1;
    }
    if (::fsync(copy.get()) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to sync the backup of [%s], errno = %d", __func__, __LINE__,
                    backup.name.c_str(), errno);
        return -1;
    }
    if (!kest::sync_dir(backup_dir())) {
        kest_syslog(LOG_ERR, "%s(%d): fail to sync %s, errno = %d", __func__, __LINE__, backup_dir().c_str(), errno);
        return -1;
    }
    if (append_line(line, Sync::with_next, __func__) != 0) return -1;
    gBackups.push_back(backup);
    gBackupFiles.push_back(file);
    return 0;
}

int UPDTJournalStep(const char *format, ...) {
    if (!gJournal) return 0;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string_view kind(line, std::strcspn(line, " "));
    bool decides = kind != "placed" && kind != "erase" && kind != "write" && kind != "verify" && kind != "fis";
    return append_line(line, decides ? Sync::now : Sync::with_next, __func__);
}

const std::vector<UPDTJournalBackup> &UPDTJournalBackups(void) { return gBackups; }

UPDTJournal UPDTJournalRead(void) {
    UPDTJournal journal;
    kest::UniqueFd fd(::open(journal_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return journal;
    journal.found = true;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));

    std::istringstream in(text);
    bool complete_header = false;
    UPDTJournalPlacement pending;
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // no newline: cut short by a power loss
        if (!complete_header) {
            complete_header = line == kHeader;
            if (!complete_header) break;
            continue;
        }
        std::string kind = line.substr(0, line.find(' '));
        // A placement the run went on from without "placed" was refused: nothing moved.
        if (kind != "placed") pending.name.clear();
        journal.last_step = line;
        if (kind == "backup") {
            UPDTJournalBackup backup;
            if (parse_backup(line, &backup)) journal.backups.push_back(backup);
        } else if (kind == "flash") {
            journal.flash = true;
        } else if (kind == "place") {
            // A placement counts once the kernel carried it out ("placed"),
            // or when the run ended in the middle of the request.
            pending = UPDTJournalPlacement{};
            if (!parse_placement(line, &pending)) pending.name.clear();
        } else if (kind == "placed") {
            if (!pending.name.empty()) journal.placements.push_back(pending);
            pending.name.clear();
        } else if (kind == "written") {
            journal.written = true;
        } else if (kind == "rollback" || kind == "restored" || kind == "fisdir") {
            journal.written = false;
        } else if (kind == "done") {
            journal.done = true;
        }
    }
    if (!pending.name.empty()) journal.placements.push_back(pending);
    return journal;
}

int UPDTJournalRemove(void) {
    gJournal.reset();
    gBackups.clear();
    gBackupFiles.clear();
    if (::unlink(journal_path().c_str()) != 0 && errno != ENOENT) {
        kest_syslog(LOG_ERR, "%s(%d): fail to remove the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    kest::sync_dir(backup_dir());
    return 0;
}

namespace {

std::string hex_digest(sha256_ctx &context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// SHA-256 of `path` (up to `limit` bytes when not 0) read in large chunks;
// with `other`, each chunk must also be equal to the same bytes of that
// file, which must end where `path` does. Empty on any difference, read
// error, or a file shorter than `limit`.
std::string digest_of(const char *path, const char *other, uint64_t limit, uint64_t *bytes) {
    *bytes = 0;
    kest::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    kest::UniqueFd other_fd;
    if (other) {
        other_fd.reset(::open(other, O_RDONLY | O_CLOEXEC));
        if (!other_fd) return {};
    }
    sha256_ctx context;
    sha256_init(&context);
    // Not zero-filled (every byte used is read first), and small enough to
    // come from the heap again on the next call rather than from fresh pages.
    constexpr size_t kChunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]), compared(new uint8_t[kChunk]);
    for (;;) {
        size_t want = kChunk;
        if (limit != 0 && limit - *bytes < want) want = static_cast<size_t>(limit - *bytes);
        if (want == 0) break;
        ssize_t n = kest::read_full(fd.get(), chunk.get(), want);
        if (n < 0) return {};
        if (other) {
            // One byte more than read: the other file must end here too.
            size_t wanted = static_cast<size_t>(n) + (static_cast<size_t>(n) < want ? 1 : 0);
            if (kest::read_full(other_fd.get(), compared.get(), std::min(wanted, kChunk)) != n ||
                std::memcmp(chunk.get(), compared.get(), static_cast<size_t>(n)) != 0)
                return {};
        }
        if (n == 0) break;
        sha256_update(&context, static_cast<size_t>(n), chunk.get());
        *bytes += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < want) break;
    }
    if (limit != 0 && *bytes != limit) return {};
    return hex_digest(context);
}

}  // namespace

std::string UPDTFileDigest(const char *path, uint64_t limit, uint64_t *bytes) {
    return digest_of(path, nullptr, limit, bytes);
}

std::string UPDTCopyDigest(const char *copy, const char *original, uint64_t *bytes) {
    return digest_of(copy, original, 0, bytes);
}

bool UPDTBackupIsSound(const UPDTJournalBackup &backup) {
    uint64_t bytes = 0;
    std::string digest = UPDTFileDigest(UPDTBackupPath(backup.name.c_str()).c_str(), 0, &bytes);
    return !digest.empty() && bytes == backup.bytes && digest == backup.digest;
}

bool UPDTBackupUnchanged(const UPDTJournalBackup &backup) {
    for (size_t index = 0; index < gBackups.size(); ++index) {
        if (gBackups[index].name != backup.name) continue;
        struct stat now {};
        return S_ISREG(gBackupFiles[index].st_mode) &&
               ::stat(UPDTBackupPath(backup.name.c_str()).c_str(), &now) == 0 &&
               kest::same_file_unchanged(gBackupFiles[index], now);
    }
    return false;
}
