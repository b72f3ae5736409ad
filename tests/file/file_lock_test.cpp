#include <kest/error.h>
#include <kest/lock.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <string>

#include "common/appliance.hpp"
#include "common/lock_queue.hpp"
#include "sdk/file/file_lock_guard.hpp"
#include "sdk/support/raii.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::flock_waiter_queued;
using kest::testing::write_file;

namespace fs = std::filesystem;

namespace {

const char *const kLockNames[] = {
    "lock_kestinfo", "lock_pw",   "lock_gr",      "lock_rc",      "lock_host",     "lock_smb",
    "lock_exports",  "lock_nw",   "lock_apple",   "lock_snmp",    "lock_win",      "lock_tapebkp",
    "lock_connect",  "lock_usbidmap", "lock_duseruid", "lock_dusergid", "lock_fstab", "lock_hotswap",
};

// Runs `body` in a forked child that starts with a lock table of its own, as
// another program of the appliance would; returns the child's exit status.
template <typename F>
int in_other_process(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        KLIBFileLockCloseAll();
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when another process could take `word` at once.
bool free_for_others(int word) {
    return in_other_process([word] { return KLIBFileLock(word, 0) == 0 ? 0 : 1; }) == 0;
}

// Another process that takes `word` and holds it until released (killed:
// the kernel drops its locks), or for `hold_ms` when given.
class Holder {
public:
    // With `release_when_queued`, it lets go once a waiter is queued in the
    // kernel for that lock file: whatever the machine's speed, the waiter
    // has waited, and gets the lock.
    explicit Holder(int word, const char *release_when_queued = nullptr) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            KLIBFileLockCloseAll();
            char taken = KLIBFileLock(word, 0) == 0 ? 1 : 0;
            if (write(ready[1], &taken, 1) != 1) _exit(1);
            if (release_when_queued) {
                while (!flock_waiter_queued(release_when_queued)) usleep(1000);
                _exit(0);
            }
            for (;;) pause();
        }
        close(ready[1]);
        char taken = 0;
        taken_ = pid_ > 0 && read(ready[0], &taken, 1) == 1 && taken == 1;
        close(ready[0]);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { release(); }

    bool taken() const { return taken_; }
    void release() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class FileLockTest : public ApplianceTest {};

TEST_F(FileLockTest, FirstTakeCreatesDirectoryAndEveryLockFile) {
    ASSERT_FALSE(file_exists("/tmp/lock"));
    mode_t previous_mask = umask(077);  // the directory's mode must not depend on it
    int result = KLIBFileLock(0x0015, 0);
    umask(previous_mask);
    ASSERT_EQ(0, result);

    struct stat status {};
    ASSERT_EQ(0, stat("/tmp/lock", &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(0755u, status.st_mode & 07777);

    std::set<std::string> expected(std::begin(kLockNames), std::end(kLockNames));
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator("/tmp/lock")) {
        found.insert(entry.path().filename());
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        EXPECT_EQ(0u, entry.file_size()) << entry.path();
    }
    EXPECT_EQ(expected, found);
    EXPECT_EQ(0, KLIBFileUnlock(0x10));
}

// A start line in shared memory: processes wait at it and are let go all
// at once, as closely together as the kernel can wake them.
class StartLine {
public:
    StartLine()
        : round_(static_cast<std::atomic<int> *>(
              mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        new (round_) std::atomic<int>(0);
    }
    StartLine(const StartLine &) = delete;
    StartLine &operator=(const StartLine &) = delete;
    ~StartLine() { munmap(round_, sizeof *round_); }

    // Waits until the round after `seen` has started; returns its number.
    int wait_after(int seen) {
        while (round_->load() == seen)
            syscall(SYS_futex, reinterpret_cast<int *>(round_), FUTEX_WAIT, seen, nullptr, nullptr, 0);
        return round_->load();
    }
    void start_next() {
        round_->fetch_add(1);
        syscall(SYS_futex, reinterpret_cast<int *>(round_), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    std::atomic<int> *round_;
};

TEST_F(FileLockTest, FirstTakesOfSeveralProcessesAtOnceAllSucceed) {
    // Every round starts without the directory, so the processes race to
    // create it; whoever loses finds it there, which is just as good.
    constexpr int kProcesses = 8;
    constexpr int kRounds = 200;
    StartLine start;
    int results[2];
    ASSERT_EQ(0, pipe2(results, O_CLOEXEC));
    pid_t children[kProcesses];
    for (pid_t &child : children) {
        child = fork();
        if (child == 0) {
            close(results[0]);
            KLIBFileLockCloseAll();
            for (int round = 0; (round = start.wait_after(round)) <= kRounds;) {
                char taken = KLIBFileLock(0x0015, 5) == 0 ? 1 : 0;
                if (taken) KLIBFileUnlock(0x0010);
                if (write(results[1], &taken, 1) != 1) _exit(1);
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
    }
    close(results[1]);
    kest::ScopeExit stop{[&] {
        while (start.wait_after(-1) <= kRounds) start.start_next();  // past the last round: they leave
        for (pid_t child : children) waitpid(child, nullptr, 0);
        close(results[0]);
    }};

    int failed = 0;
    for (int round = 1; round <= kRounds; ++round) {
        fs::remove_all("/tmp/lock");
        start.start_next();
        for (int i = 0; i < kProcesses; ++i) {
            char taken = 0;
            ASSERT_EQ(1, read(results[0], &taken, 1));
            if (!taken) ++failed;
        }
    }
    EXPECT_EQ(0, failed) << "of " << kProcesses * kRounds << " first takes";
}

TEST_F(FileLockTest, CheckDirKeepsExistingFilesAndRepairsMissingOnes) {
    ASSERT_EQ(0, KLIBFileLockCheckDir());
    write_file("/tmp/lock/lock_pw", "left by someone");
    ASSERT_EQ(0, unlink("/tmp/lock/lock_hotswap"));
    ASSERT_EQ(0, KLIBFileLockCheckDir());
    EXPECT_EQ("left by someone", kest::testing::read_file("/tmp/lock/lock_pw"));
    EXPECT_TRUE(file_exists("/tmp/lock/lock_hotswap"));
}

TEST_F(FileLockTest, LockPathsThatCannotBeMadeFail) {
    struct Case {
        const char *name;
        void (*arrange)();
        int code;
    };
    const Case cases[] = {
        {"lock file replaced by a directory",
         [] {
             KLIBFileLockCheckDir();
             fs::remove("/tmp/lock/lock_gr");
             fs::create_directory("/tmp/lock/lock_gr");
         },
         0x0900},
        {"lock directory is a file", [] { write_file("/tmp/lock", ""); }, 0x0C00},
        // /tmp is shared: a planted link must not make us create its target.
        {"dangling link in place of a lock file",
         [] {
             KLIBFileLockCheckDir();
             fs::remove("/tmp/lock/lock_win");
             fs::create_symlink("/tmp/planted", "/tmp/lock/lock_win");
         },
         0x0900},
        // A FIFO would block the writer forever.
        {"FIFO in place of a lock file",
         [] {
             KLIBFileLockCheckDir();
             fs::remove("/tmp/lock/lock_nw");
             mkfifo("/tmp/lock/lock_nw", 0644);
         },
         0x0900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kest::testing::reset_appliance_root();
        c.arrange();
        KLIBErrSet(0);
        // Every take fails, even of a lock whose own file is fine.
        EXPECT_EQ(-1, KLIBFileLock(0x0806, 0));
        EXPECT_EQ(c.code, KLIBErrGet());
        EXPECT_EQ(-1, KLIBFileLockCheckDir());
        EXPECT_EQ(c.code, KLIBErrGet());
        EXPECT_STREQ("file_lock_check_dir.cpp", KLIBErrFileGet());
        EXPECT_FALSE(file_exists("/tmp/planted"));
    }
}

TEST_F(FileLockTest, ExclusiveExcludesSharedAndSharedCoexist) {
    {
        Holder exclusive(0x0016);
        ASSERT_TRUE(exclusive.taken());
        rusage before {};
        getrusage(RUSAGE_THREAD, &before);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, KLIBFileLock(0x0015, 0));
        double took = seconds_since(start);
        rusage after {};
        getrusage(RUSAGE_THREAD, &after);
        // One attempt: a second one would come after a 50 ms pause, which
        // both takes that long and puts the thread to sleep. A busy machine
        // can stretch a single attempt past 50 ms, but not make it sleep.
        EXPECT_TRUE(took < 0.05 || after.ru_nvcsw == before.ru_nvcsw)
            << took << " s and " << (after.ru_nvcsw - before.ru_nvcsw) << " voluntary context switches";
        EXPECT_EQ(0x0400, KLIBErrGet());
        EXPECT_STREQ("file_lock.cpp", KLIBErrFileGet());
    }
    {
        Holder shared(0x0015);
        ASSERT_TRUE(shared.taken());
        EXPECT_EQ(0, KLIBFileLock(0x0015, 0));
        EXPECT_EQ(0, KLIBFileUnlock(0x0010));
        EXPECT_EQ(-1, KLIBFileLock(0x0016, 0));
        EXPECT_EQ(0x0400, KLIBErrGet());
    }
    EXPECT_EQ(0, KLIBFileLock(0x0016, 0));
    EXPECT_EQ(0, KLIBFileUnlock(0x0010));
}

TEST_F(FileLockTest, TimeOutGivesUpAfterItsSeconds) {
    Holder exclusive(0x0016);
    ASSERT_TRUE(exclusive.taken());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, KLIBFileLock(0x0015, 5));
    double waited = seconds_since(start);
    EXPECT_EQ(0x0400, KLIBErrGet());
    EXPECT_GE(waited, 5.0);
    // About five seconds: a loaded machine may wake it late, but not by as
    // much again.
    EXPECT_LT(waited, 10.0);
}

TEST_F(FileLockTest, WaiterGetsTheLockFromAHolderThatTakesItAgainAtOnce) {
    if (!kest::testing::lock_wait_blocks_in_kernel())
        GTEST_SKIP() << "a lock wait cannot block in the kernel here (user-mode emulation)";
    // Another program holds the lock nearly all the time and lets go only
    // while a waiter is queued for it in the kernel, taking it back as soon
    // as that waiter has had its turn. A waiter that only polls is never
    // queued and never gets the lock; one queued in flock(2) is woken by
    // the release however slowly the machine runs, so the time-out only
    // bounds a broken wait and nothing here races against a clock.
    struct Shared {
        std::atomic<int> turns{0};   // the waiter's takes
        std::atomic<int> holds{0};   // the other program's
    };
    void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
    kest::ScopeExit unmap{[&] { munmap(memory, sizeof(Shared)); }};
    Shared *shared = new (memory) Shared;
    pid_t greedy = fork();
    if (greedy == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        KLIBFileLockCloseAll();
        for (;;) {
            if (KLIBFileLock(0x0806, 60) != 0) _exit(1);
            shared->holds.fetch_add(1);
            while (!flock_waiter_queued("/tmp/lock/lock_kestinfo")) usleep(1000);
            const int seen = shared->turns.load();
            KLIBFileUnlock(0x0800);
            while (shared->turns.load() == seen) usleep(1000);
        }
    }
    ASSERT_GT(greedy, 0);
    kest::ScopeExit stop{[&] {
        kill(greedy, SIGKILL);
        waitpid(greedy, nullptr, 0);
    }};
    for (int take = 0; take < 5; ++take) {
        SCOPED_TRACE(take);
        // Each take begins with the lock held by the other program.
        while (shared->holds.load() <= take) {
            ASSERT_EQ(0, waitpid(greedy, nullptr, WNOHANG)) << "the other program ended";
            usleep(1000);
        }
        ASSERT_EQ(0, KLIBFileLock(0x0806, 30));
        shared->turns.fetch_add(1);
        EXPECT_EQ(0, KLIBFileUnlock(0x0800));
    }
}

TEST_F(FileLockTest, WaitingLeavesTheCallersSignalsAsTheyWere) {
    // The wait is cut short by a timer signal; the caller may have blocked
    // every signal, and none may be left over to reach the caller later.
    sigset_t all, before;
    sigfillset(&all);
    ASSERT_EQ(0, sigprocmask(SIG_SETMASK, &all, &before));
    kest::ScopeExit unmask{[&] { sigprocmask(SIG_SETMASK, &before, nullptr); }};
    // What could be blocked: under qemu-user a few real-time signals are the
    // emulator's own and stay unblocked.
    ASSERT_EQ(0, sigprocmask(SIG_SETMASK, nullptr, &all));
    struct sigaction rt_before[SIGRTMAX - SIGRTMIN + 1];
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ASSERT_EQ(0, sigaction(signal, nullptr, &rt_before[signal - SIGRTMIN]));

    Holder exclusive(0x0016);
    ASSERT_TRUE(exclusive.taken());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, KLIBFileLock(0x0015, 1));
    double waited = seconds_since(start);
    EXPECT_EQ(0x0400, KLIBErrGet());
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 4.0);

    sigset_t mask, pending;
    ASSERT_EQ(0, sigprocmask(SIG_SETMASK, nullptr, &mask));
    ASSERT_EQ(0, sigpending(&pending));
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || sigismember(&all, signal) != 1) continue;
        EXPECT_EQ(1, sigismember(&mask, signal)) << signal;
        EXPECT_EQ(0, sigismember(&pending, signal)) << signal;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        struct sigaction after {};
        ASSERT_EQ(0, sigaction(signal, nullptr, &after));
        EXPECT_EQ(rt_before[signal - SIGRTMIN].sa_handler, after.sa_handler) << signal;
    }
}

TEST_F(FileLockTest, PartialAttemptIsDroppedAndRetriedUntilTheSetIsFree) {
    if (!kest::testing::lock_wait_blocks_in_kernel())
        GTEST_SKIP() << "a lock wait cannot block in the kernel here (user-mode emulation)";
    Holder smb(0x0045, "/tmp/lock/lock_smb");
    ASSERT_TRUE(smb.taken());
    EXPECT_EQ(-1, KLIBFileLock(0x0076, 0));
    // lock_pw and lock_gr were taken on the way and dropped again.
    EXPECT_TRUE(free_for_others(0x0036));

    // The holder lets go only once this call waits for lock_smb, holding
    // neither of the others (a generous time-out: it bounds a broken wait).
    ASSERT_EQ(0, KLIBFileLock(0x0076, 30));
    EXPECT_FALSE(free_for_others(0x0045));
    EXPECT_FALSE(free_for_others(0x0015));
    EXPECT_EQ(0, KLIBFileUnlock(0x0076));
    EXPECT_TRUE(free_for_others(0x0076));
}

TEST_F(FileLockTest, TakesAreCountedWithinTheProcess) {
    ASSERT_EQ(0, KLIBFileLock(0x0806, 0));
    ASSERT_EQ(0, KLIBFileLock(0x0806, 0));
    // A lock already held is only counted, whatever mode is asked.
    ASSERT_EQ(0, KLIBFileLock(0x0805, 0));
    EXPECT_EQ(0, KLIBFileUnlock(0x0800));
    EXPECT_EQ(0, KLIBFileUnlock(0x0800));
    EXPECT_FALSE(free_for_others(0x0805));
    EXPECT_EQ(0, KLIBFileUnlock(0x0800));
    EXPECT_TRUE(free_for_others(0x0806));
    // Releasing what is not held is harmless.
    EXPECT_EQ(0, KLIBFileUnlock(0x0800));
}

TEST_F(FileLockTest, SharedHoldIsNeverMadeExclusive) {
    ASSERT_EQ(0, KLIBFileLock(0x0015, 5));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, KLIBFileLock(0x0016, 5));
    EXPECT_LT(seconds_since(start), 3.0) << "refused at once, not after the 5 s time-out";
    EXPECT_EQ(0x0400, KLIBErrGet());

    // Also when the lock comes after one this call took first: that one is
    // dropped again.
    EXPECT_EQ(-1, KLIBFileLock(0x0836, 0));
    EXPECT_TRUE(free_for_others(0x0806));
    EXPECT_TRUE(free_for_others(0x0025));

    // The first hold is as it was: still shared, and once counted.
    EXPECT_TRUE(free_for_others(0x0015));
    EXPECT_FALSE(free_for_others(0x0016));
    EXPECT_EQ(0, KLIBFileUnlock(0x0010));
    EXPECT_TRUE(free_for_others(0x0016));
}

TEST_F(FileLockTest, WordsThatCanNeverBeSatisfiedFailWithoutHolding) {
    struct Case {
        const char *name;
        int word;
        int timeout;
    };
    const Case cases[] = {
        {"negative time-out", 0x0806, -1},
        {"bit with no lock", 0x400806, 0},
        {"no lock operation", 0x0800, 0},
        {"unlock operation", 0x0808, 0},
        {"non-blocking unlock", 0x080C, 0},
        {"shared and exclusive at once", 0x0807, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBFileLock(c.word, c.timeout));
        EXPECT_EQ(0x0400, KLIBErrGet());
        EXPECT_TRUE(free_for_others(0x0806));
    }
}

TEST_F(FileLockTest, ChildsCloseAllLeavesTheParentsLockHeld) {
    ASSERT_EQ(0, KLIBFileLock(0x0016, 0));
    // The child's copies are closed without unlocking: an unlock there would
    // release the lock the parent still relies on.
    pid_t child = fork();
    if (child == 0) _exit(KLIBFileLockCloseAll() == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_FALSE(free_for_others(0x0015));
    EXPECT_EQ(0, KLIBFileUnlock(0x0010));
    EXPECT_TRUE(free_for_others(0x0016));
}

TEST_F(FileLockTest, ChildrenDoNotKeepTheLockAliveAfterItsHolderEnds) {
    enum class Child { kClosedAll, kKeptCopies, kProgram };
    struct Case {
        const char *name;
        Child child;
        bool lock_free_after_holder_ends;
    };
    const Case cases[] = {
        {"forked child after CloseAll", Child::kClosedAll, true},
        // What CloseAll is for: the copies would keep the lock past its holder.
        {"forked child that kept its copies", Child::kKeptCopies, false},
        // As a shell command started with system() would be: no CloseAll.
        {"program started while holding", Child::kProgram, true},
    };
    // Orphaned grandchildren come back to this process, which can then reap them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        GTEST_SKIP() << "this process cannot become a child subreaper here (user-mode emulation)";
    kest::ScopeExit not_reaper{[] { prctl(PR_SET_CHILD_SUBREAPER, 0); }};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int started[2];
        ASSERT_EQ(0, pipe2(started, O_CLOEXEC));
        pid_t holder = fork();
        if (holder == 0) {
            close(started[0]);
            KLIBFileLockCloseAll();
            if (KLIBFileLock(0x0016, 2) != 0) _exit(1);
            if (fork() == 0) {
                if (c.child == Child::kClosedAll) KLIBFileLockCloseAll();
                pid_t self = getpid();
                if (write(started[1], &self, sizeof self) != sizeof self) _exit(1);
                if (c.child == Child::kProgram) {
                    execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
                    _exit(127);
                }
                close(started[1]);
                for (;;) pause();
            }
            _exit(0);  // without unlocking: the kernel drops its locks
        }
        close(started[1]);
        pid_t child = -1;
        ASSERT_EQ(static_cast<ssize_t>(sizeof child), read(started[0], &child, sizeof child));
        char ignored;
        EXPECT_EQ(0, read(started[0], &ignored, 1)) << "closed once the child is ready";
        close(started[0]);
        int status = 0;
        ASSERT_EQ(holder, waitpid(holder, &status, 0));
        ASSERT_EQ(0, status);

        EXPECT_EQ(c.lock_free_after_holder_ends, free_for_others(0x0016));

        kill(child, SIGKILL);
        EXPECT_EQ(child, waitpid(child, nullptr, 0));
        EXPECT_TRUE(free_for_others(0x0016));
    }
}

TEST_F(FileLockTest, GuardReleasesOnEveryWayOut) {
    {
        kest::FileLockGuard lock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, 0);
        ASSERT_TRUE(lock);
        EXPECT_FALSE(free_for_others(0x0805));
    }
    EXPECT_TRUE(free_for_others(0x0806));

    // A guard that could not take its lock releases nothing on the way out.
    ASSERT_EQ(0, KLIBFileLock(0x0015, 0));
    {
        kest::FileLockGuard lock(0x0016, 0);
        EXPECT_FALSE(lock);
        EXPECT_EQ(0x0400, KLIBErrGet());
    }
    EXPECT_FALSE(free_for_others(0x0016));
    EXPECT_EQ(0, KLIBFileUnlock(0x0010));

    // An early unlock is not repeated; a moved guard releases once.
    ASSERT_EQ(0, KLIBFileLock(0x0806, 0));
    {
        kest::FileLockGuard first(0x0806, 0);
        ASSERT_TRUE(first);
        kest::FileLockGuard second(std::move(first));
        EXPECT_FALSE(first.held());
        EXPECT_EQ(0, second.unlock());
        EXPECT_EQ(0, second.unlock());
    }
    EXPECT_FALSE(free_for_others(0x0805)) << "the earlier take is still counted";
    EXPECT_EQ(0, KLIBFileUnlock(0x0800));
    EXPECT_TRUE(free_for_others(0x0806));
}

}  // namespace
