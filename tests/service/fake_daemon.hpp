// Test support: a stand-in for a daemon that is told things by signal.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "common/appliance.hpp"

namespace kest::testing {

// A child process that waits for `signal`; its pid is written to `pid_file`
// as a daemon writes its own. The test ends it with signalled(), which tells
// whether the signal reached it before.
class FakeDaemon {
public:
    FakeDaemon(const std::string &pid_file, int signal) {
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, signal);
        sigaddset(&wanted, SIGTERM);
        // Blocked before the fork, so no signal can reach the child before
        // it waits for it.
        sigset_t saved;
        sigprocmask(SIG_BLOCK, &wanted, &saved);
        pid_ = ::fork();
        if (pid_ == 0) wait_in_child(wanted, signal);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        write_file(pid_file, std::to_string(pid_) + "\n");
    }
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;
    ~FakeDaemon() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }

    // Ends the daemon; true when the signal had reached it.
    bool signalled() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    [[noreturn]] static void wait_in_child(const sigset_t &wanted, int signal) {
        int got = 0;
        if (sigwait(&wanted, &got) != 0) ::_exit(2);
        if (got == signal) ::_exit(0);
        // Ended: the signal may still be pending beside the end signal.
        sigset_t pending;
        sigpending(&pending);
        ::_exit(sigismember(&pending, signal) ? 0 : 1);
    }

    pid_t pid_ = -1;
};

// The pid of a process that has ended and been reaped.
inline pid_t gone_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace kest::testing
