#include <kest/error.h>
#include <kest/lock.h>
#include <kest/proc.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/raii.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

const char *const kScript = "/tmp/x.sh";

void write_script(const std::string &body, mode_t mode = 0755) {
    write_file(kScript, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(0, chmod(kScript, mode));
}

// True when another process could take `word` at once.
bool free_for_others(int word) {
    pid_t pid = fork();
    if (pid == 0) {
        KLIBFileLockCloseAll();
        _exit(KLIBFileLock(word, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ProcExecTest : public ApplianceTest {};

TEST_F(ProcExecTest, ResultIsTheProgramsExitStatus) {
    struct Case {
        const char *name;
        const char *body;
        mode_t mode;
        int result;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", 0755, 0},
        {"exit 1", "exit 1", 0755, 1},
        {"exit 254", "exit 254", 0755, 254},
        {"not executable", "exit 0", 0644, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_script(c.body, c.mode);
        KLIBErrSet(0x0100);
        EXPECT_EQ(c.result, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0x0100, KLIBErrGet()) << "a status is not a failure";
    }
}

TEST_F(ProcExecTest, MissingProgramExitsWith255) {
    KLIBErrSet(0x0100);
    // Found by its path only: "true" would be found by a path search.
    EXPECT_EQ(255, KLIBProcExec("true", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(255, KLIBProcExec("/tmp/missing", "a", nullptr, nullptr, nullptr));
    EXPECT_EQ(0x0100, KLIBErrGet());
}

TEST_F(ProcExecTest, FailuresToRunOrFinishAreMinusOne) {
    write_script("kill -KILL $$");
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0x2A00, KLIBErrGet());
    EXPECT_STREQ("proc_exec.cpp", KLIBErrFileGet());

    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBProcExec(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0x2A00, KLIBErrGet());
}

TEST_F(ProcExecTest, ArgumentsEndAtTheFirstNull) {
    write_script("{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > /tmp/args.out");
    struct Case {
        const char *a1, *a2, *a3, *a4;
        const char *expected;
    };
    const Case cases[] = {
        {nullptr, "two", "three", "four", "0\n"},
        {"one", nullptr, "three", "four", "1\n[one]\n"},
        {"one", "two", nullptr, "four", "2\n[one]\n[two]\n"},
        // No shell in between: blanks and quotes reach the program as they are.
        {"o n e", "'two'", "$HOME", "f;our", "4\n[o n e]\n['two']\n[$HOME]\n[f;our]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(0, KLIBProcExec(kScript, c.a1, c.a2, c.a3, c.a4));
        EXPECT_EQ(c.expected, read_file("/tmp/args.out"));
    }
}

TEST_F(ProcExecTest, ArgumentZeroIsThePath) {
    ASSERT_EQ(0, KLIBProcExec("/bin/sh", "-c", "tr '\\0' '\\n' < /proc/$$/cmdline > /tmp/cmdline.out", nullptr,
                              nullptr));
    EXPECT_EQ("/bin/sh\n-c\ntr '\\0' '\\n' < /proc/$$/cmdline > /tmp/cmdline.out\n", read_file("/tmp/cmdline.out"));
}

TEST_F(ProcExecTest, ProgramRunsDetachedInRootWithEmptyEnvironment) {
    // What the program received, not what the shell adds (dash exports PWD).
    write_script(
        "tr '\\0' '\\n' < /proc/$$/environ > /tmp/env.out\n"
        "pwd > /tmp/pwd.out\n"
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        "echo \"$fds\" > /tmp/fds.out\n"
        "echo $$ > /tmp/pid.out\n"
        "cut -d' ' -f6,7 /proc/$$/stat > /tmp/session.out\n"
        "echo 'to be discarded'; echo 'to be discarded' >&2");

    char previous_dir[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(previous_dir, sizeof previous_dir));
    ASSERT_EQ(0, chdir(own_dir().c_str()));
    kest::ScopeExit back{[&] { EXPECT_EQ(0, chdir(previous_dir)); }};
    ASSERT_EQ(0, setenv("KEST_PROC_EXEC_TEST", "leaked", 1));
    kest::ScopeExit unset{[] { unsetenv("KEST_PROC_EXEC_TEST"); }};

    ASSERT_EQ(0, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("", read_file("/tmp/env.out"));
    EXPECT_EQ("/\n", read_file("/tmp/pwd.out"));
    EXPECT_EQ("/dev/null\n/dev/null\n/dev/null\n", read_file("/tmp/fds.out"));
    // A session of its own (led by itself) and no controlling terminal.
    std::istringstream pid(read_file("/tmp/pid.out"));
    std::istringstream session(read_file("/tmp/session.out"));
    int program = 0, leader = -1, terminal = -1;
    pid >> program;
    session >> leader >> terminal;
    EXPECT_NE(0, program);
    EXPECT_EQ(program, leader);
    EXPECT_EQ(0, terminal);
}

TEST_F(ProcExecTest, NoChildWaitIsClearedForTheCallAndRestored) {
    struct sigaction original {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &original));
    kest::ScopeExit restore{[&] { sigaction(SIGCHLD, &original, nullptr); }};
    struct sigaction no_wait {};
    no_wait.sa_handler = SIG_DFL;
    no_wait.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(0, sigaction(SIGCHLD, &no_wait, nullptr));

    write_script("exit 3");
    // Were the flag left on, the status would be lost and the result 0.
    EXPECT_EQ(3, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));

    struct sigaction after {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &after));
    EXPECT_TRUE(after.sa_flags & SA_NOCLDWAIT);
    EXPECT_EQ(SIG_DFL, after.sa_handler);
}

// A SIGCHLD handler of the caller's that reaps every child it hears of.
void reap_all(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

TEST_F(ProcExecTest, StatusIsCollectedWhateverTheCallersChildSignalDisposition) {
    struct sigaction original {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &original));
    kest::ScopeExit restore{[&] { sigaction(SIGCHLD, &original, nullptr); }};
    sigset_t original_mask;
    ASSERT_EQ(0, sigprocmask(SIG_SETMASK, nullptr, &original_mask));

    struct Case {
        const char *name;
        void (*handler)(int);
    };
    // Ignoring SIGCHLD makes the kernel reap children at once; a reaping
    // handler takes the status before we could.
    const Case cases[] = {{"ignored", SIG_IGN}, {"reaping handler", reap_all}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction disposition {};
        disposition.sa_handler = c.handler;
        sigemptyset(&disposition.sa_mask);
        ASSERT_EQ(0, sigaction(SIGCHLD, &disposition, nullptr));

        write_script("exit 1");
        KLIBErrSet(0x0100);
        EXPECT_EQ(1, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(255, KLIBProcExec("/tmp/missing", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0x0100, KLIBErrGet());
        // The program itself starts with SIGCHLD neither ignored nor blocked.
        // The shell itself blocks SIGCHLD while it waits for a child, so the
        // masks are read by the script's own process, exec'd into grep.
        write_script("exec grep -E '^Sig(Ign|Blk):' /proc/self/status > /tmp/signals.out");
        ASSERT_EQ(0, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
        const unsigned long child_bit = 1ul << (SIGCHLD - 1);
        std::istringstream signals(read_file("/tmp/signals.out"));
        for (std::string label, mask; signals >> label >> mask;)
            EXPECT_EQ(0u, std::stoul(mask, nullptr, 16) & child_bit) << label;

        struct sigaction after {};
        ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &after));
        EXPECT_EQ(c.handler, after.sa_handler) << "the caller's disposition is back";
        sigset_t mask_after;
        ASSERT_EQ(0, sigprocmask(SIG_SETMASK, nullptr, &mask_after));
        EXPECT_EQ(sigismember(&original_mask, SIGCHLD), sigismember(&mask_after, SIGCHLD));
    }
}

TEST_F(ProcExecTest, ProgramDoesNotInheritTheCallersLock) {
    // The program leaves a process behind that outlives it.
    write_script("sleep 30 & echo $! > /tmp/bg.pid");

    ASSERT_EQ(0, KLIBFileLock(0x0016, 0));
    ASSERT_EQ(0, KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr));
    pid_t left_behind = std::atoi(read_file("/tmp/bg.pid").c_str());
    ASSERT_GT(left_behind, 0);
    kill(left_behind, SIGKILL);
    EXPECT_FALSE(free_for_others(0x0015)) << "the caller keeps its lock";
    EXPECT_EQ(0, KLIBFileUnlock(0x0010));

    // A caller that ends without releasing: the kernel drops its lock, unless
    // the process the program left behind still had the lock file open.
    pid_t caller = fork();
    if (caller == 0) {
        KLIBFileLockCloseAll();
        if (KLIBFileLock(0x0016, 0) != 0) _exit(1);
        _exit(KLIBProcExec(kScript, nullptr, nullptr, nullptr, nullptr) == 0 ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(caller, waitpid(caller, &status, 0));
    ASSERT_EQ(0, status);
    left_behind = std::atoi(read_file("/tmp/bg.pid").c_str());
    ASSERT_GT(left_behind, 0);
    kest::ScopeExit stop{[&] { kill(left_behind, SIGKILL); }};
    ASSERT_EQ(0, kill(left_behind, 0)) << "still running";
    EXPECT_TRUE(free_for_others(0x0016));
}

}  // namespace
