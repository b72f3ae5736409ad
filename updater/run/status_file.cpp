// The progress file that other programs poll while the update runs.
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "sdk/support/raii.hpp"
#include "updater/run/report.hpp"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseMicroseconds = 337;

}  // namespace

int UPDTWriteStatusFile(const char *path, const char *text, int retry) {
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
    flock(fd, LOCK_UN);
    if (file.close() != 0) failed = true;
    return failed ? -3 : 0;
}

int UPDTSetProgress(char stage, int percent) {
    char record[32];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, percent);
    return UPDTWriteStatusFile(kUPDTProgressFile, record, 1);
}
