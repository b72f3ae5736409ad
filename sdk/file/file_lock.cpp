// Taking named locks: all requested locks or none, polling until a time-out.
#include <kest/lock.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "sdk/file/file_lock_table.hpp"
#include "sdk/support/error.hpp"

namespace {

using kest::file_lock::kOperationMask;
using kest::file_lock::Row;

// One polling step: 50 ms, counted in the 10 ms units of the time-out limit.
constexpr useconds_t kStepMicroseconds = 50000;
constexpr std::int64_t kStepUnits = 5;
constexpr std::int64_t kUnitsPerSecond = 100;

// An unlock request (or no lock kind at all) would be reported as a held
// lock that nobody holds; refuse it rather than hand out a false guarantee.
bool is_lock_operation(std::uint32_t operation) {
    if (operation & LOCK_UN) return false;
    std::uint32_t kind = operation & (LOCK_SH | LOCK_EX);
    return kind == LOCK_SH || kind == LOCK_EX;
}

enum class Attempt { kHeld, kBusy, kUpgradeRefused };

// Takes every requested lock or, when one is busy, drops what this attempt
// took so that another program wanting an overlapping set can make progress.
Attempt attempt(std::uint32_t word) {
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
    const std::int64_t limit = std::int64_t{timeout} * kUnitsPerSecond;
    std::int64_t elapsed = 0;
    if (elapsed > limit || !is_lock_operation(bits & kOperationMask)) {
        KEST_ERR(ERR_KLIB_LOCK);
        return -1;
    }
    for (;;) {
        switch (attempt(bits)) {
            case Attempt::kHeld:
                return 0;
            case Attempt::kUpgradeRefused:
                KEST_ERR(ERR_KLIB_LOCK);
                return -1;
            case Attempt::kBusy:
                break;
        }
        if (timeout == 0) break;
        elapsed += kStepUnits;
        usleep(kStepMicroseconds);
        if (elapsed > limit) break;
    }
    KEST_ERR(ERR_KLIB_LOCK);
    return -1;
}

}  // extern "C"
