// Internal: holds named locks for a scope.
//
//   kest::FileLockGuard lock{KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, 5};
//   if (!lock) return -1;  // KLIBFileLock set the error code (0x0400, ...)
//   ... read, modify, write ...
//   // released on every way out; unlock() releases early and reports.
#pragma once

#include <kest/lock.h>

#include <utility>

namespace kest {

class FileLockGuard {
public:
    // Takes the locks of `word` (lock bits | KLIB_LOCK_SH_NB or
    // KLIB_LOCK_EX_NB), trying for up to `timeout` seconds.
    FileLockGuard(int word, int timeout) : word_(word), held_(KLIBFileLock(word, timeout) == 0) {}
    FileLockGuard(FileLockGuard &&other) noexcept
        : word_(other.word_), held_(std::exchange(other.held_, false)) {}
    FileLockGuard(const FileLockGuard &) = delete;
    FileLockGuard &operator=(const FileLockGuard &) = delete;
    FileLockGuard &operator=(FileLockGuard &&) = delete;
    ~FileLockGuard() { unlock(); }

    bool held() const { return held_; }
    explicit operator bool() const { return held_; }

    // Releases now: 0, or -1 as KLIBFileUnlock (0x0500, 0x0B00). Does nothing
    // and returns 0 when the locks are not held.
    int unlock() {
        if (!std::exchange(held_, false)) return 0;
        return KLIBFileUnlock(word_);
    }

private:
    int word_;
    bool held_;
};

}  // namespace kest
