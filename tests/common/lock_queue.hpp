// Whether a process waits in the kernel's queue for a lock: lets a test
// hand a lock over at the moment a waiter queued for it, instead of racing
// a sleep against a time-out.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kest::testing {

// True while some process waits in flock(2) for the lock file at `path`
// (a line "N: -> FLOCK ..." of /proc/locks naming its file).
inline bool flock_waiter_queued(const std::string &path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// Whether a lock wait here can block in the kernel: the library's wait
// needs a timer that signals this very thread, which qemu-user cannot make
// (the library then polls, and no waiter ever shows in the queue).
inline bool lock_wait_blocks_in_kernel() {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMAX;
    event._sigev_un._tid = gettid();
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
    timer_delete(timer);
    return true;
}

}  // namespace kest::testing
