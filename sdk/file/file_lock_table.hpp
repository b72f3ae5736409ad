// Internal: the process-wide table of the named advisory locks.
//
// Programs of the appliance serialise on empty files in /tmp/lock/ with
// flock(2). A row is held by this process while its stream is open; a take of
// a lock already held only counts up, so nested callers can take it again.
#pragma once

#include <cstdint>
#include <span>

#include "sdk/support/raii.hpp"

namespace kest::file_lock {

inline constexpr const char *kLockDir = "/tmp/lock/";

// The low four bits of a lock word: the flock(2) operation.
inline constexpr std::uint32_t kOperationMask = 0xF;

struct Row {
    const char *path;
    std::uint32_t bit;
    UniqueFile stream;        // empty while this process does not hold the lock
    std::uint32_t count = 0;  // takes not yet released
    int mode = 0;             // the flock operation the lock is held with
};

// Every lock of the shared set, in the order one call takes several of them.
// Other programs use the same files, so the set and its bits are fixed.
std::span<Row> table();

}  // namespace kest::file_lock
