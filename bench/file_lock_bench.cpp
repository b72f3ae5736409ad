// A named lock taken and released against the bare flock(2) on the same
// lock file.
#include <fcntl.h>
#include <kest/lock.h>
#include <sys/file.h>
#include <unistd.h>

#include "bench/bench.hpp"

// The figure measures one library take and release, and the reference measures the bare flock
// calls on the lock file.
KEST_BENCH_REGISTER(file_lock) {
    using namespace kest::bench;
    reference("ref/flock", [](benchmark::State &state) {
        // The reference opens the lock file without O_CREAT, so the check runs first and lays out
        // /tmp/lock.
        if (KLIBFileLockCheckDir() != 0) fail("cannot lay out /tmp/lock");
        for (auto _ : state) {
            int fd = ::open("/tmp/lock/lock_pw", O_RDONLY | O_CLOEXEC);
            // LOCK_NB makes a held lock fail at once instead of waiting.
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::flock(fd, LOCK_UN) != 0) fail("flock failed");
            ::close(fd);
        }
    }, Clock::kCpu);
    figure({"lock/take_release", "ref/flock", [](benchmark::State &state) {
                for (auto _ : state) {
                    // A nonzero result from either the take or the release fails the benchmark.
                    if (KLIBFileLock(KLIB_LOCK_PW | KLIB_LOCK_EX_NB, 5) != 0 || KLIBFileUnlock(KLIB_LOCK_PW) != 0) {
                        fail("cannot take the lock");
                    }
                }
            }});
}
