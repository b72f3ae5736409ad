// Running a program without a shell, detached from the caller.
#include <fcntl.h>
#include <kest/lock.h>
#include <kest/proc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Exit status of a child whose program could not be executed.
constexpr int kCannotExecute = 255;

[[noreturn]] void run_child(const char *path, char *const argv[]) {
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

// Waits for exactly `pid`: its exit status, or -1.
int wait_for(pid_t pid) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return errno == ECHILD ? 0 : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program and waits for it: its exit status, or -1.
int run_and_wait(const char *path, char *const argv[]) {
    // With SA_NOCLDWAIT the kernel reaps the child itself and its status is
    // lost: collect it ourselves for the length of this call.
    struct sigaction previous {};
    bool cleared = false;
    if (sigaction(SIGCHLD, nullptr, &previous) == 0 && (previous.sa_flags & SA_NOCLDWAIT)) {
        struct sigaction collecting = previous;
        collecting.sa_flags &= ~SA_NOCLDWAIT;
        cleared = sigaction(SIGCHLD, &collecting, nullptr) == 0;
    }
    kest::ScopeExit restore{[&] {
        if (cleared) sigaction(SIGCHLD, &previous, nullptr);
    }};

    pid_t pid = fork();
    if (pid == 0) run_child(path, argv);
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
