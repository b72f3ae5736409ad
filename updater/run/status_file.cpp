// The progress file that other programs poll while the update runs.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/platform.hpp"
#include "sdk/support/file_unchanged.hpp"
#include "sdk/support/raii.hpp"
#include "updater/run/report.hpp"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseMicroseconds = 337;

// The progress record this process wrote last, and the file as it stood
// right after the write: while the file is still the one written then,
// writing the same record over it again would leave every byte as it is, so
// the open, lock, write, unlock and close are spared. The flash stage reports
// after every 8 or 16 KiB chunk while the percentage changes only about forty
// times: it does not even look at the file (a stat per chunk cost a quarter
// of the write and verify) unless the record is a new one.
struct LastRecord {
    char text[32] = {};
    std::optional<struct stat> file;  // unset: nothing known to be written
};
LastRecord gLastProgress;

bool already_written(const char *record) {
    // A record written by anyone else, or a file removed or replaced, shows
    // in the file's identity, size or times: the record is then written.
    if (!gLastProgress.file || std::strcmp(gLastProgress.text, record) != 0) return false;
    struct stat now {};
    return ::stat(kUPDTProgressFile, &now) == 0 && kest::same_file_unchanged(*gLastProgress.file, now);
}

// UPDTWriteStatusFile; on success `written`, when given, receives the
// status of the file right after the write, taken under the lock.
int write_status_file(const char *path, const char *text, int retry, std::optional<struct stat> *written) {
    if (!path || !text) return -1;
    // Never truncate: a poller may read at any moment, and the record's
    // trailing spaces cover what a longer earlier record left.
    kest::UniqueFile file{std::fopen(path, "r+")};
    if (!file) file.reset(std::fopen(path, "w"));
    if (!file) return -1;

    int fd = fileno(file.get());
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (!retry) return -2;
        bool locked = false;
        for (int attempt = 0; attempt < kLockRetries && !locked; ++attempt) {
            locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked) usleep(kLockPauseMicroseconds);
        }
        if (!locked) return -2;
    }

    bool failed = std::fputs(text, file.get()) < 0;
    if (std::fflush(file.get()) != 0) failed = true;
    struct stat status {};
    if (!failed && written && ::fstat(fd, &status) == 0) *written = status;
    // Still under the lock, so the records are noted in the order written.
    if (!failed) kest::platform::status_written(path, text);
    flock(fd, LOCK_UN);
    if (file.close() != 0) failed = true;
    return failed ? -3 : 0;
}

}  // namespace

int UPDTWriteStatusFile(const char *path, const char *text, int retry) {
    return write_status_file(path, text, retry, nullptr);
}

int UPDTSetProgress(char stage, int percent) {
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, percent);
    if (already_written(record)) return 0;
    std::optional<struct stat> written;
    int result = write_status_file(kUPDTProgressFile, record, 1, &written);
    gLastProgress.file = result == 0 ? written : std::nullopt;
    std::memcpy(gLastProgress.text, record, sizeof record);
    return result;
}

int UPDTSetProgressOnChange(char stage, int percent) {
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, percent);
    if (gLastProgress.file && std::strcmp(gLastProgress.text, record) == 0) return 0;
    return UPDTSetProgress(stage, percent);
}
