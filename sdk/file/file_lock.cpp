// Taking named locks: all requested locks or none, waiting until a time-out.
#include <kest/lock.h>
#include <sys/file.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "sdk/file/file_lock_table.hpp"
#include "sdk/file/file_lock_wait.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::file_lock::kOperationMask;
using kest::file_lock::Row;

// An unlock request (or no lock kind at all) would be reported as a held
// lock that nobody holds; refuse it rather than hand out a false guarantee.
bool is_lock_operation(std::uint32_t operation) {
    if (operation & LOCK_UN) return false;
    std::uint32_t kind = operation & (LOCK_SH | LOCK_EX);
    return kind == LOCK_SH || kind == LOCK_EX;
}

enum class Attempt { kHeld, kBusy, kUpgradeRefused };

// Takes every requested lock or, when one is busy, drops what this attempt
// took so that another program wanting an overlapping set can make progress;
// `busy` is then the row whose lock another program holds, if one was.
Attempt attempt(std::uint32_t word, Row *&busy) {
    busy = nullptr;
    const std::uint32_t operation = word & kOperationMask;
    const std::uint32_t wanted = word & ~kOperationMask;
    std::uint32_t held = 0;
    std::uint32_t touched = 0;
    for (Row &row : kest::file_lock::table()) {
        if (!(row.bit & wanted)) continue;
        if (row.stream) {
            held |= row.bit;
            touched |= row.bit;
            ++row.count;
            // Upgrading would mean unlocking first: another program could
            // slip in while our caller believes its data unchanged.
            if ((row.mode & LOCK_SH) && (operation & LOCK_EX)) {
                KLIBFileUnlock(static_cast<int>(touched));
                return Attempt::kUpgradeRefused;
            }
            continue;
        }
        // Close-on-exec: a program started while the lock is held (a service
        // script spawning a daemon) must not keep it alive after we let go.
        kest::UniqueFile stream{std::fopen(row.path, "re")};
        if (!stream) continue;  // the attempt falls short and is retried
        row.stream = std::move(stream);
        row.count = 1;
        touched |= row.bit;
        if (flock(fileno(row.stream.get()), static_cast<int>(operation)) != 0) {
            KLIBFileUnlock(static_cast<int>(touched));
            busy = &row;
            return Attempt::kBusy;
        }
        row.mode = static_cast<int>(operation);
        held |= row.bit;
    }
    if (held == wanted) return Attempt::kHeld;
    KLIBFileUnlock(static_cast<int>(held));
    return Attempt::kBusy;
}

}  // namespace

extern "C" {

int KLIBFileLock(int word, int timeout) {
    if (KLIBFileLockCheckDir() != 0) return -1;

    const auto bits = static_cast<std::uint32_t>(word);
    if (timeout < 0 || !is_lock_operation(bits & kOperationMask)) {
        KEST_ERR(ERR_KLIB_LOCK);
        return -1;
    }
    const kest::file_lock::Deadline deadline(timeout);
    // The lock this call last waited for: held once more than the attempts
    // count, until the set is complete or the wait starts over.
    std::uint32_t waited = 0;
    kest::ScopeExit release_waited{[&] {
        if (waited) KLIBFileUnlock(static_cast<int>(waited));
    }};
    for (;;) {
        Row *busy = nullptr;
        Attempt result = attempt(bits, busy);
        if (result == Attempt::kHeld) return 0;
        if (result == Attempt::kUpgradeRefused || timeout == 0 || deadline.passed()) break;
        // Holding one lock while waiting for another could hold up a program
        // that needs them the other way round.
        if (waited) KLIBFileUnlock(static_cast<int>(std::exchange(waited, 0u)));
        using kest::file_lock::Wait;
        Wait wait = busy ? kest::file_lock::wait_for(*busy, bits & kOperationMask, deadline) : Wait::kCannotWait;
        if (wait == Wait::kHeld) waited = busy->bit;
        if (wait == Wait::kCannotWait) kest::file_lock::sleep_step(deadline);
        // Timed out: one last attempt, then the deadline ends the loop.
    }
    KEST_ERR(ERR_KLIB_LOCK);
    return -1;
}

}  // extern "C"
