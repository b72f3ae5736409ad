// Internal: waiting for one busy lock in the kernel's queue of waiters
// rather than by polling, until the caller's time-out ends.
//
// A poller looks at the lock now and then; a program that takes the lock
// again soon after letting go wins nearly every time, and the poller can
// time out although the lock was free again and again. A waiter in flock(2)
// is woken the moment the lock is let go.
#pragma once

#include <time.h>

#include <cstdint>

#include "sdk/file/file_lock_table.hpp"

namespace kest::file_lock {

// The moment a take gives up: a time-out in seconds from now.
class Deadline {
public:
    explicit Deadline(int seconds);
    bool passed() const;
    const timespec &at() const { return at_; }

private:
    timespec at_{};
};

enum class Wait {
    kHeld,       // the row holds the lock once, with the operation asked
    kTimedOut,   // the deadline came first
    kCannotWait  // the lock file cannot be opened, or no timer: poll instead
};

// Blocks until the lock of the free `row` is held with `operation` (its
// blocking form) or the deadline passes.
Wait wait_for(Row &row, std::uint32_t operation, const Deadline &deadline);

// Sleeps one polling step, no longer than to the deadline.
void sleep_step(const Deadline &deadline);

}  // namespace kest::file_lock
