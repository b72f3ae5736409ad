#include "updater/flash/flash_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/random.h>
#include <unistd.h>

#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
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
#include "sdk/support/package_manifest.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

constexpr const char *kHeader = "kest-update-journal 2";
constexpr size_t kMacHex = 2 * SHA256_DIGEST_SIZE;

kest::UniqueFd gJournal;
std::string gChain;  // MAC of the last line of the open journal
std::vector<UPDTJournalBackup> gBackups;
std::vector<struct stat> gBackupFiles;  // each copy as it was when recorded

// The backup folder as this run made or checked it. Its name in the package
// directory can be swapped for a link or another folder at any moment, so
// every file in it is reached through this descriptor, as
// "/proc/self/fd/N/...". The descriptor is inherited by the commands the run
// starts (dd reads and writes copies through the same path); they run as
// this process's user, who owns the folder anyway.
kest::UniqueFd gBackupDir;

bool open_backup_dir(const char *function);

// Never the folder's name in the package directory: with no folder of the
// updater's own open, a path that names nothing.
std::string backup_dir() {
    if (!gBackupDir) open_backup_dir(__func__);
    return "/proc/self/fd/" + std::to_string(gBackupDir.get());
}

int package_dir_fd(kest::UniqueFd &own) {
    if (UPDTPackageDirFd() >= 0) return UPDTPackageDirFd();
    own.reset(::open(gszPackageDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return own.get();
}

// Whether `status` is a folder only this process's user can reach.
bool private_folder(const struct stat &status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

// Opens the existing backup folder. Quietly false when there is none; false,
// logged, when the name is a link, another kind of file, or a folder anyone
// else could have written: its contents are never used then.
bool open_backup_dir(const char *function) {
    if (gBackupDir) return true;
    kest::UniqueFd own;
    int package = package_dir_fd(own);
    struct stat status;
    if (package < 0 || ::fstatat(package, kUPDTBackupDir, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    kest::UniqueFd dir(::openat(package, kUPDTBackupDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!dir || ::fstat(dir.get(), &status) != 0 || !private_folder(status)) {
        kest_syslog(LOG_ERR, "%s(%d): [%s/%s] is not a folder of the updater's own (a link, a file, or open to "
                             "others): it is not used and left as it is",
                    function, __LINE__, gszPackageDir, kUPDTBackupDir);
        return false;
    }
    gBackupDir = std::move(dir);
    return true;
}

// --- The journal's authenticity.
//
// Anyone who can write the package directory could otherwise write a journal
// that makes the next run "restore" a boot loader of their own, or skip the
// write. Each line carries an HMAC-SHA256, under a key of this appliance's
// that only root can read, over the previous line's MAC and the line, so
// lines cannot be forged, changed, reordered or spliced from another
// journal; the header holds a random run number that the appliance also
// keeps in a root-only file for as long as the journal lives, so an old
// journal of the same appliance cannot be brought back.

using JournalKey = std::array<uint8_t, 32>;

bool read_hex_file(const char *path, uint8_t *bytes, size_t size) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    char text[2 * 64 + 2] = {};
    if (!fd || 2 * size + 1 > sizeof text) return false;
    ssize_t n = kest::read_full(fd.get(), text, sizeof text);
    return n == static_cast<ssize_t>(2 * size + 1) && text[2 * size] == '\n' &&
           kest::package::from_hex(std::string_view(text, 2 * size), bytes, size);
}

// Writes `size` random bytes as hex to `path` (mode 0600), whole or not at
// all. False (logged) when it failed.
bool write_random_hex_file(const char *path, uint8_t *bytes, size_t size, const char *function) {
    for (size_t got = 0; got < size;) {
        ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            kest_syslog(LOG_ERR, "%s(%d): no random bytes, errno = %d", function, __LINE__, errno);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    std::string text = kest::package::to_hex(bytes, size) + "\n";
    std::string temporary = std::string(path) + ".XXXXXX";
    kest::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    bool written = fd && ::fchmod(fd.get(), 0600) == 0 && kest::write_full(fd.get(), text.data(), text.size()) &&
                   ::fsync(fd.get()) == 0 && fd.close() == 0 && ::rename(temporary.c_str(), path) == 0;
    if (!written) {
        kest_syslog(LOG_ERR, "%s(%d): fail to write [%s], errno = %d", function, __LINE__, path, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    kest::sync_dir(kest::parent_dir(path));
    return true;
}

// The appliance's journal key, made on first use. False (logged) when there
// is none and none could be made.
bool journal_key(JournalKey &key, bool create, const char *function) {
    if (read_hex_file(kUPDTJournalKeyFile, key.data(), key.size())) return true;
    if (!create) {
        kest_syslog(LOG_ERR, "%s(%d): no journal key in %s: the update journal is not acted on", function, __LINE__,
                    kUPDTJournalKeyFile);
        return false;
    }
    return write_random_hex_file(kUPDTJournalKeyFile, key.data(), key.size(), function);
}

std::string line_mac(const JournalKey &key, const std::string &previous, const std::string &line) {
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, key.size(), key.data());
    hmac_sha256_update(&context, previous.size(), reinterpret_cast<const uint8_t *>(previous.data()));
    hmac_sha256_update(&context, 1, reinterpret_cast<const uint8_t *>("\n"));
    hmac_sha256_update(&context, line.size(), reinterpret_cast<const uint8_t *>(line.data()));
    uint8_t mac[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&context, sizeof mac, mac);
    return kest::package::to_hex(mac, sizeof mac);
}

JournalKey gKey;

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
    std::string mac = line_mac(gKey, gChain, line);
    std::string text = line + " " + mac + "\n";
    // One write per line: a power loss leaves at most the last line cut short.
    if (::write(gJournal.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        (sync == Sync::now && ::fdatasync(gJournal.get()) != 0)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to write the update journal, errno = %d", function, __LINE__, errno);
        return -1;
    }
    gChain = mac;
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

int UPDTBackupOpen(const char *name, int flags) {
    if (!gBackupDir && !open_backup_dir(__func__)) return -1;
    return ::openat(gBackupDir.get(), (std::string("mtd_") + name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int UPDTBackupDirMake(void) {
    UPDTBackupDirClose();
    kest::UniqueFd own;
    int package = package_dir_fd(own);
    if (package < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open [%s], errno = %d", __func__, __LINE__, gszPackageDir, errno);
        return -1;
    }
    struct stat status;
    if (::fstatat(package, kUPDTBackupDir, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a folder of this user's own is removed; a link or another
        // user's folder is never followed into or used.
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
            kest_syslog(LOG_ERR, "%s(%d): [%s/%s] is not a folder of the updater's own: it is left as it is",
                        __func__, __LINE__, gszPackageDir, kUPDTBackupDir);
            return -1;
        }
        std::string command = kest::shell_format("/bin/rm -rf %s/%s", kest::shell_word(gszPackageDir).c_str(),
                                                 kUPDTBackupDir);
        kest_syslog(LOG_ERR, "szCmd=[%s]", command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;
    }
    if (::mkdirat(package, kUPDTBackupDir, 0700) != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to make [%s/%s], errno = %d", __func__, __LINE__, gszPackageDir,
                    kUPDTBackupDir, errno);
        return -1;
    }
    kest::UniqueFd dir(::openat(package, kUPDTBackupDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    // Made by this call, so this user's; the mode is set whatever the umask.
    if (!dir || ::fstat(dir.get(), &status) != 0 || status.st_uid != ::geteuid() || ::fchmod(dir.get(), 0700) != 0 ||
        ::fstat(dir.get(), &status) != 0 || !private_folder(status)) {
        kest_syslog(LOG_ERR, "%s(%d): [%s/%s] could not be made private, errno = %d", __func__, __LINE__,
                    gszPackageDir, kUPDTBackupDir, errno);
        return -1;
    }
    kest::sync_dir(gszPackageDir);
    gBackupDir = std::move(dir);
    return 0;
}

int UPDTBackupDirFd(void) { return gBackupDir.get(); }

void UPDTBackupDirClose(void) {
    gJournal.reset();
    gBackupDir.reset();
}

int UPDTJournalBegin(void) {
    gBackups.clear();
    gBackupFiles.clear();
    gJournal.reset();
    gChain.clear();
    if (!gBackupDir && !open_backup_dir(__func__)) return -1;
    uint8_t run[16];
    if (!journal_key(gKey, true, __func__) || !write_random_hex_file(kUPDTJournalRunFile, run, sizeof run, __func__))
        return -1;
    gJournal.reset(::openat(gBackupDir.get(), kUPDTJournalName,
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!gJournal) {
        kest_syslog(LOG_ERR, "%s(%d): fail to create the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (append_line(std::string(kHeader) + " " + kest::package::to_hex(run, sizeof run), Sync::with_next, __func__) !=
        0)
        return -1;
    // The journal's name is synced with the first copy's (same folder).
    return 0;
}

int UPDTJournalContinue(void) {
    gBackups.clear();
    gBackupFiles.clear();
    gJournal.reset();
    UPDTJournal journal = UPDTJournalRead();
    if (!journal.found || !journal.trusted || !open_backup_dir(__func__)) return -1;
    gJournal.reset(::openat(gBackupDir.get(), kUPDTJournalName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!gJournal) {
        kest_syslog(LOG_ERR, "%s(%d): fail to open the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    gChain = journal.chain;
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
    kest::UniqueFd copy(UPDTBackupOpen(backup.name.c_str(), O_RDONLY));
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

namespace {

// A journal that is there but must not be acted on.
UPDTJournal untrusted() {
    UPDTJournal journal;
    journal.found = true;
    return journal;
}

}  // namespace

UPDTJournal UPDTJournalRead(void) {
    UPDTJournal journal;
    kest::UniqueFd own;
    int package = package_dir_fd(own);
    struct stat status;
    if (package < 0 || ::fstatat(package, kUPDTBackupDir, &status, AT_SYMLINK_NOFOLLOW) != 0) return journal;
    if (!open_backup_dir(__func__)) {
        // A journal is there or not: nothing in such a folder is trusted.
        journal.found = ::fstatat(package, (std::string(kUPDTBackupDir) + "/" + kUPDTJournalName).c_str(), &status,
                                  AT_SYMLINK_NOFOLLOW) == 0;
        return journal;
    }
    kest::UniqueFd fd(::openat(gBackupDir.get(), kUPDTJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return journal;
    journal.found = true;
    constexpr size_t kLimit = 1 << 20;  // a journal of any real update is a few KiB
    std::string text;
    char buffer[4096];
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        kest_syslog(LOG_ERR, "%s(%d): the update journal is not a plain file", __func__, __LINE__);
        return journal;
    }
    for (ssize_t n; text.size() < kLimit && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    JournalKey key;
    std::string run;
    uint8_t run_bytes[16];
    if (read_hex_file(kUPDTJournalRunFile, run_bytes, sizeof run_bytes))
        run = kest::package::to_hex(run_bytes, sizeof run_bytes);
    if (!journal_key(key, false, __func__)) return untrusted();

    std::istringstream in(text);
    bool complete_header = false;
    UPDTJournalPlacement pending;
    std::string chain;
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // no newline: cut short by a power loss
        // Every line ends in the MAC of the chain so far; the first one that
        // fails ends what is believed, and the journal is not trusted.
        if (line.size() < kMacHex + 1 || line[line.size() - kMacHex - 1] != ' ' ||
            line_mac(key, chain, line.substr(0, line.size() - kMacHex - 1)) != line.substr(line.size() - kMacHex)) {
            kest_syslog(LOG_ERR, "%s(%d): the update journal is not this appliance's own: it is not acted on",
                        __func__, __LINE__);
            return untrusted();
        }
        chain = line.substr(line.size() - kMacHex);
        line.resize(line.size() - kMacHex - 1);
        if (!complete_header) {
            complete_header = line == std::string(kHeader) + " " + run && !run.empty();
            if (!complete_header) {
                kest_syslog(LOG_ERR, "%s(%d): the update journal is not the one of this appliance's last update: it "
                                     "is not acted on",
                            __func__, __LINE__);
                return untrusted();
            }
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
    // An empty journal (a run cut off as it created it) changed nothing.
    journal.trusted = complete_header || text.find('\n') == std::string::npos;
    journal.chain = chain;
    return journal;
}

int UPDTJournalRemove(void) {
    gJournal.reset();
    gBackups.clear();
    gBackupFiles.clear();
    gChain.clear();
    if (!gBackupDir && !open_backup_dir(__func__)) return 0;
    if (::unlinkat(gBackupDir.get(), kUPDTJournalName, 0) != 0 && errno != ENOENT) {
        kest_syslog(LOG_ERR, "%s(%d): fail to remove the update journal, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    ::fsync(gBackupDir.get());
    // The run number goes with the journal: no journal can be trusted again.
    ::unlink(kUPDTJournalRunFile);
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
