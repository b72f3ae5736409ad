#include "updater/analysis/package_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/support/errno_text.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/package_verify.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sha256.hpp"
#include "updater/run/finish_update.hpp"
#include "updater/run/run_state.hpp"

namespace pkg = kest::package;

namespace {

constexpr const char *kVersionName = "VERSION";
// A version record is a few hundred bytes; a larger one is no record.
constexpr uint64_t kVersionLimit = 64 * 1024;

struct Pinned {
    UPDTPackageFile file;
    kest::UniqueFd owner;
    mode_t mode = 0;  // the file's permissions when it was opened
};

struct PinnedSet {
    bool pinned = false;
    kest::UniqueFd dir;
    std::vector<std::unique_ptr<Pinned>> files;
    std::string private_dir;  // holds the copy of VERSION

    void release() {
        if (!private_dir.empty()) {
            ::unlink((private_dir + "/" + kVersionName).c_str());
            ::rmdir(private_dir.c_str());
            private_dir.clear();
        }
        files.clear();
        dir.reset();
        pinned = false;
    }
    ~PinnedSet() { release(); }
};

PinnedSet gPinned;

// The files the run reads from the package, for the edition selected.
std::vector<std::string> used_names() {
    std::vector<std::string> names = {kVersionName, kUPDTSystemArchive};
    for (int record = 0; record < giPartitionCount && gPatchTable[record].file[0]; ++record)
        if (std::find(names.begin(), names.end(), gPatchTable[record].file) == names.end())
            names.emplace_back(gPatchTable[record].file);
    return names;
}

// Opens `name` of the package directory as a plain file without following a
// link or waiting on a FIFO or device. Null with `*missing` set when there is
// no such name; null when it is anything but a plain file.
std::unique_ptr<Pinned> open_plain(const std::string &name, bool *missing) {
    *missing = false;
    kest::UniqueFd fd(
        ::openat(gPinned.dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd && errno == ENOENT) {
        *missing = true;
        return nullptr;
    }
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    auto pinned = std::make_unique<Pinned>();
    pinned->file.name = name;
    pinned->file.size = static_cast<uint64_t>(status.st_size);
    pinned->mode = status.st_mode & 07777;
    pinned->owner = std::move(fd);
    pinned->file.fd = pinned->owner.get();
    return pinned;
}

// Reads the whole of a small pinned file once: the bytes hashed are the bytes
// kept, so nothing can change between the check and the use.
bool read_once(const Pinned &pinned, std::string &bytes, std::string &digest) {
    if (pinned.file.size > kVersionLimit) return false;
    bytes.resize(static_cast<size_t>(pinned.file.size) + 1);
    ssize_t n = kest::read_full(pinned.file.fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.resize(static_cast<size_t>(n));
    kest::Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    digest = hash.hex();
    return true;
}

// Hashes the pinned file (or, for VERSION, takes its bytes) and compares
// with `expected` when given. Fills in the digest. False (logged) on a
// difference or a read error.
bool take_digest(Pinned &pinned, const std::string *expected, std::string &version) {
    std::string digest, error;
    uint64_t size = 0;
    bool read = false;
    if (pinned.file.name == kVersionName && pinned.file.size <= kVersionLimit) {
        read = read_once(pinned, version, digest);
        size = version.size();
        if (!read) error = kest::errno_text(errno).c_str();
    } else {
        read = pkg::fd_digest(pinned.file.fd, 0, digest, size, error);
    }
    if (!read) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] unreadable: %s", __func__, __LINE__,
                    pinned.file.name.c_str(), error.c_str());
        return false;
    }
    if (size != pinned.file.size || (expected && digest != *expected)) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] does not match its SHA-256 in the manifest",
                    __func__, __LINE__, pinned.file.name.c_str());
        return false;
    }
    pinned.file.sha256 = digest;
    return true;
}

// The private copy of VERSION, for the analysis (which reads a path). Where
// none can be made the analysis finds no record and refuses the package.
void keep_version_copy(const std::string &version, mode_t mode) {
    char folder[] = "/tmp/kest-update.XXXXXX";
    if (!::mkdtemp(folder)) {
        kest_syslog(LOG_ERR, "%s(%d): fail to make a private folder, errno = %d", __func__, __LINE__, errno);
        return;
    }
    gPinned.private_dir = folder;
    std::string path = gPinned.private_dir + "/" + kVersionName;
    kest::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The copy keeps the record's own permissions (a record its owner cannot
    // read is no record), never more than the owner's.
    if (!out || ::fchmod(out.get(), mode & 0700) != 0 || !kest::write_full(out.get(), version.data(), version.size()) ||
        out.close() != 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to copy [%s], errno = %d", __func__, __LINE__, kVersionName, errno);
        ::unlink(path.c_str());
    }
}

bool is_used(const std::vector<std::string> &used, const std::string &name) {
    return std::find(used.begin(), used.end(), name) != used.end();
}

int pin(const std::vector<pkg::ManifestEntry> *manifest, bool hash, int dir) {
    gPinned.dir.reset(dir >= 0 ? ::fcntl(dir, F_DUPFD_CLOEXEC, 0)
                               : ::open(gszPackageDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!gPinned.dir) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: cannot open [%s], errno = %d", __func__, __LINE__,
                    gszPackageDir, errno);
        return -1;
    }
    const std::vector<std::string> used = used_names();
    std::string version;
    bool missing = false;
    if (manifest) {
        for (const pkg::ManifestEntry &entry : *manifest) {
            kest::UniqueFd fd;
            std::string reason;
            if (!pkg::check_listed_file(gPinned.dir.get(), entry, &fd, reason)) {
                kest_syslog(LOG_ERR, "%s(%d): package refused: %s", __func__, __LINE__, reason.c_str());
                return -1;
            }
            struct stat status;
            auto pinned = std::make_unique<Pinned>();
            pinned->file.name = entry.name;
            pinned->file.size = entry.size;
            pinned->file.sha256 = entry.sha256;
            pinned->mode = ::fstat(fd.get(), &status) == 0 ? status.st_mode & 07777 : 0;
            pinned->owner = std::move(fd);
            pinned->file.fd = pinned->owner.get();
            // The version record's copy is made of bytes read once and
            // checked again, whatever happened to the file since.
            if (entry.name == kVersionName && !take_digest(*pinned, &entry.sha256, version)) return -1;
            if (is_used(used, entry.name)) gPinned.files.push_back(std::move(pinned));
        }
        std::string reason;
        if (!pkg::all_listed(gPinned.dir.get(), *manifest, used, reason)) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: %s", __func__, __LINE__, reason.c_str());
            return -1;
        }
    } else {
        for (const std::string &name : used) {
            std::unique_ptr<Pinned> pinned = open_plain(name, &missing);
            if (missing) continue;
            if (!pinned) {
                kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] missing or not a plain file", __func__,
                            __LINE__, name.c_str());
                return -1;
            }
            // The version record is read now whatever: its copy is made of the bytes read.
            if ((hash || name == kVersionName) && !take_digest(*pinned, nullptr, version)) return -1;
            gPinned.files.push_back(std::move(pinned));
        }
    }
    for (const std::unique_ptr<Pinned> &pinned : gPinned.files)
        if (pinned->file.name == kVersionName) keep_version_copy(version, pinned->mode);
    return 0;
}

// Pins the package; `hash` false leaves the digests to their first use.
int pin_package(const std::vector<pkg::ManifestEntry> *manifest, bool hash, int dir = -1) {
    gPinned.release();
    gPinned.pinned = true;
    if (pin(manifest, hash, dir) == 0) return 0;
    gPinned.release();
    gPinned.pinned = true;  // a refused package is not pinned again on use
    return -1;
}

}  // namespace

int UPDTPinPackageFiles(const std::vector<pkg::ManifestEntry> *manifest, int dir) {
    return pin_package(manifest, true, dir);
}

const UPDTPackageFile *UPDTPackageFileFind(const char *name) {
    // A stage driven alone (a test) plans from sizes: the digests wait.
    if (!gPinned.pinned) pin_package(nullptr, false);
    for (const std::unique_ptr<Pinned> &pinned : gPinned.files)
        if (name && pinned->file.name == name) return &pinned->file;
    return nullptr;
}

std::string UPDTPackageVersionPath(void) {
    if (!gPinned.pinned) pin_package(nullptr, true);
    // Without a copy the analysis finds no record: the package's own file is
    // never read by name.
    return gPinned.private_dir.empty() ? std::string() : gPinned.private_dir + "/" + kVersionName;
}

int UPDTPackageDirFd(void) { return gPinned.dir.get(); }

const std::string &UPDTPackageFileDigest(const UPDTPackageFile &file) {
    for (const std::unique_ptr<Pinned> &pinned : gPinned.files) {
        if (&pinned->file != &file || !pinned->file.sha256.empty()) continue;
        std::string version;
        if (!take_digest(*pinned, nullptr, version)) pinned->file.sha256.clear();
    }
    return file.sha256;
}

void UPDTReleasePackageFiles(void) { gPinned.release(); }

bool UPDTCopyPackageFileTo(const UPDTPackageFile &file, int out, const char *function) {
    constexpr size_t kChunk = 128 * 1024;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    kest::Sha256 hash;
    uint64_t done = 0;
    while (done < file.size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, file.size - done));
        if (!kest::pread_full(file.fd, chunk.get(), want, static_cast<off_t>(done)) ||
            !kest::write_full(out, chunk.get(), want)) {
            kest_syslog(LOG_ERR, "%s(%d): fail to copy [%s], errno = %d", function, __LINE__, file.name.c_str(),
                        errno);
            return false;
        }
        hash.update(chunk.get(), want);
        done += want;
    }
    if (hash.hex() != UPDTPackageFileDigest(file)) {
        kest_syslog(LOG_ERR, "%s(%d): [%s] changed after the package check: its copy does not match", function,
                    __LINE__, file.name.c_str());
        return false;
    }
    return true;
}
