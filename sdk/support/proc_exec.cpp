// Running a program without a shell, detached from the caller.
#include <fcntl.h>
#include <kest/lock.h>
#include <kest/proc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sdk/support/error.hpp"

namespace {

// Exit status of a child whose program could not be executed.
constexpr int kCannotExecute = 255;

[[noreturn]] void run_child(const char *path, char *const argv[], const sigset_t &caller_mask) {
    // The program starts with the signal mask the caller had, not the one
    // this call set up for its wait.
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) close(null_fd);
    }
    // The program must not keep the caller's locks alive after it lets go.
    KLIBFileLockCloseAll();
    setsid();
    if (chdir("/") != 0) _exit(kCannotExecute);
    char *const no_environment[] = {nullptr};
    execve(path, argv, no_environment);
    // _exit: the parent's buffered output and exit handlers are not ours.
    _exit(kCannotExecute);
}

// Waits for exactly `pid`: its exit status, or -1. The child is ours alone
// (see ChildStatusCollector), so a missing child means its status was lost:
// that is a failure, not a success.
int wait_for(pid_t pid) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For the length of one call, makes sure the child's status waits for us:
// with SIGCHLD ignored or SA_NOCLDWAIT the kernel reaps the child itself,
// and a handler of the caller's could reap it first. Both the disposition
// and the signal mask are the caller's again afterwards.
class ChildStatusCollector {
public:
    ChildStatusCollector() {
        sigset_t child_signal;
        sigemptyset(&child_signal);
        sigaddset(&child_signal, SIGCHLD);
        masked_ = sigprocmask(SIG_BLOCK, &child_signal, &caller_mask_) == 0;
        if (sigaction(SIGCHLD, nullptr, &caller_action_) != 0) return;
        if (caller_action_.sa_handler != SIG_IGN && !(caller_action_.sa_flags & SA_NOCLDWAIT)) return;
        struct sigaction collecting = caller_action_;
        if (collecting.sa_handler == SIG_IGN) collecting.sa_handler = SIG_DFL;
        collecting.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = sigaction(SIGCHLD, &collecting, nullptr) == 0;
    }
    ChildStatusCollector(const ChildStatusCollector &) = delete;
    ChildStatusCollector &operator=(const ChildStatusCollector &) = delete;
    ~ChildStatusCollector() {
        if (changed_) sigaction(SIGCHLD, &caller_action_, nullptr);
        if (masked_) sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
    }

    const sigset_t &caller_mask() const { return caller_mask_; }

private:
    struct sigaction caller_action_ {};
    sigset_t caller_mask_{};
    bool changed_ = false;
    bool masked_ = false;
};

// Starts the program and waits for it: its exit status, or -1.
int run_and_wait(const char *path, char *const argv[]) {
    ChildStatusCollector collector;
    pid_t pid = fork();
    if (pid == 0) run_child(path, argv, collector.caller_mask());
    return pid < 0 ? -1 : wait_for(pid);
}

}  // namespace

extern "C" {

int KLIBProcExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4) {
    if (!path) {
        KEST_ERR(ERR_KLIB_EXEC);
        return -1;
    }
    // The list ends at the first null argument, as execve reads it.
    const char *argv[] = {path, a1, a2, a3, a4, nullptr};
    int result = run_and_wait(path, const_cast<char *const *>(argv));
    if (result == -1) KEST_ERR(ERR_KLIB_EXEC);
    return result;
}

}  // extern "C"
