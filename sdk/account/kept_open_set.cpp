// A record set kept open by the process between look-ups.
#include "sdk/account/kept_open_set.hpp"

#include <unistd.h>

#include <ctime>

namespace kest::account {

namespace {

// Longer than any clock tick of file times: a file changed this recently
// may change again without its time moving.
constexpr long kRacyNanoseconds = 100'000'000;

bool before(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool KeptOpenSet::Status::operator==(const Status &other) const {
    return present == other.present && dev == other.dev && ino == other.ino && size == other.size &&
           mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
           ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
}

KeptOpenSet::Status KeptOpenSet::of(const struct stat *status) {
    Status result;
    if (!status) return result;
    result.present = true;
    result.dev = status->st_dev;
    result.ino = status->st_ino;
    result.size = status->st_size;
    result.mtime = status->st_mtim;
    result.ctime = status->st_ctim;
    return result;
}

KeptOpenSet::Status KeptOpenSet::of_path(const char *path) {
    struct stat status;
    return of(::stat(path, &status) == 0 ? &status : nullptr);
}

bool KeptOpenSet::unchanged() const {
    if (::access(spec_.commit_record, F_OK) == 0) return false;
    size_t i = 0;
    for (const char *path : spec_.text_paths)
        if (!(of_path(path) == status_[i++])) return false;
    for (const char *path : spec_.record_paths)
        if (!(of_path(path) == status_[i++])) return false;
    return true;
}

KeptOpenSet::~KeptOpenSet() {
    if (set_) spec_.close(set_);
}

void *KeptOpenSet::current() {
    if (owner_ != ::getpid()) {
        // A child opens its own set; the copies of the parent's handles are
        // only read through, so closing them writes nothing.
        trusted_ = false;
        owner_ = ::getpid();
    }
    if (set_ && trusted_ && unchanged()) return set_;
    if (set_) spec_.close(set_);
    set_ = nullptr;
    // The text files before the open: one edited while the set is checked
    // no longer matches, and the next call opens again.
    std::vector<Status> status;
    for (const char *path : spec_.text_paths) status.push_back(of_path(path));
    set_ = spec_.open();
    if (!set_) return nullptr;
    for (int fd : spec_.record_fds(set_)) {
        struct stat held;
        status.push_back(of(::fstat(fd, &held) == 0 ? &held : nullptr));
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec settled = now;
    settled.tv_nsec -= kRacyNanoseconds;
    if (settled.tv_nsec < 0) {
        settled.tv_nsec += 1'000'000'000;
        settled.tv_sec -= 1;
    }
    trusted_ = ::access(spec_.commit_record, F_OK) != 0;
    for (const Status &file : status)
        if (file.present && (!before(file.mtime, settled) || !before(file.ctime, settled))) trusted_ = false;
    status_ = std::move(status);
    return set_;
}

}  // namespace kest::account
