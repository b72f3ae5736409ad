/*
 * Tests KESTINFOSetKeyValue, which writes key="value" lines into /etc/kestinfo.conf while holding
 * the KLIB_LOCK_KESTINFO file lock. Forked children act as other programs: one checks that the
 * lock is free after a write, one holds the lock until the writer is queued, and several write at
 * once. The test process itself holds the lock shared to see a busy lock refused. Children report
 * only through _exit codes, read by wait_exit_status, and pipes order the steps where timing
 * matters.
 */
#include <kest/error.h>
#include <kest/file.h>
#include <kest/lock.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "common/lock_queue.hpp"

using kest::testing::ApplianceTest;
using kest::testing::flock_waiter_queued;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

const char kKestinfo[] = "/etc/kestinfo.conf";

class KestinfoSetKeyValueTest : public ApplianceTest {};

// Returns the child's exit code, or -1 if waitpid fails or the child ended by a signal instead of
// exiting.
int wait_exit_status(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(KestinfoSetKeyValueTest, WritesQuotedLineAndReleasesLock) {
    write_file(kKestinfo, "# settings\nlang=\"enu\"\n");
    // An existing key is replaced in place and a new one is appended, both with quoted values, and
    // the comment line is kept.
    EXPECT_EQ(0, KESTINFOSetKeyValue("lang", "jpn"));
    EXPECT_EQ(0, KESTINFOSetKeyValue("mtu", "1500"));
    EXPECT_EQ("# settings\nlang=\"jpn\"\nmtu=\"1500\"\n", read_file(kKestinfo));

    // Another process can take the lock at once: it was released.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the lock non-blocking, so it exits 1 at once, rather than hanging, if the
    // lock were still held.
    if (child == 0) ::_exit(KLIBFileLock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, 0) == 0 ? 0 : 1);
    EXPECT_EQ(0, wait_exit_status(child));
}

TEST_F(KestinfoSetKeyValueTest, WaitsForTheLockHolder) {
    if (!kest::testing::lock_wait_blocks_in_kernel())
        GTEST_SKIP() << "a lock wait cannot block in the kernel here (user-mode emulation)";
    write_file(kKestinfo, "a=\"1\"\n");
    // The holder lets go once the writer is queued for the lock, and says
    // so first: a writer that did not wait finds no word of it.
    int ready[2], released[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(released));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(released[0]);
        // Child: it takes the lock first and only then writes to 'ready', so the parent starts
        // writing only while the lock is held.
        if (KLIBFileLock(KLIB_LOCK_KESTINFO | KLIB_LOCK_EX_NB, 0) != 0) ::_exit(1);
        char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        while (!flock_waiter_queued("/tmp/lock/lock_kestinfo")) ::usleep(1000);
        if (::write(released[1], &byte, 1) != 1) ::_exit(2);
        ::_exit(KLIBFileUnlock(KLIB_LOCK_KESTINFO) == 0 ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(released[1]);
    char byte = 0;
    // Blocks until the child holds the lock.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);
    EXPECT_EQ(0, KESTINFOSetKeyValue("b", "2"));
    pollfd said{released[0], POLLIN, 0};
    // A zero-timeout poll. If the child's 'released' byte is not already readable, the write
    // finished without waiting for the lock.
    EXPECT_EQ(1, ::poll(&said, 1, 0)) << "written while the other program held the lock";
    // A child still in its wait loop would never exit, so it is killed to keep the waitpid below
    // from hanging.
    if (::poll(&said, 1, 0) != 1) ::kill(child, SIGKILL);
    ::close(released[0]);
    EXPECT_EQ(0, wait_exit_status(child));
    EXPECT_EQ("a=\"1\"\nb=\"2\"\n", read_file(kKestinfo));
}

TEST_F(KestinfoSetKeyValueTest, ConcurrentWritersLoseNoKey) {
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 3;
    // Each writer sets its own three keys twelve times, with values 0 to 11, so every key must end
    // at 11.
    constexpr int kRounds = 12;
    write_file(kKestinfo, "# shared settings\n");
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < kKeysEach; ++k) {
                    std::string key = "w" + std::to_string(w) + "_k" + std::to_string(k);
                    // Failures are counted rather than asserted, because the child's only report
                    // to the parent is its exit code.
                    if (KESTINFOSetKeyValue(key.c_str(), std::to_string(round).c_str()) != 0) ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) EXPECT_EQ(0, wait_exit_status(child));

    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kKeysEach; ++k) {
            std::string key = "w" + std::to_string(w) + "_k" + std::to_string(k);
            char value[16] = {};
            EXPECT_EQ(3, KLIBFileGetKeyValue(kKestinfo, key.c_str(), value, sizeof value, 0)) << key;
            // Every key holds its last round's value, kRounds - 1 = 11, so no write was lost to a
            // concurrent one.
            EXPECT_STREQ(std::to_string(kRounds - 1).c_str(), value) << key;
        }
    }
    std::string content = read_file(kKestinfo);
    EXPECT_EQ(0u, content.find("# shared settings\n"));
    // One newline for the comment plus one per key: 1 + 4 * 3 = 13, so no key was written twice.
    EXPECT_EQ(1 + kWriters * kKeysEach, std::count(content.begin(), content.end(), '\n'));
}

TEST_F(KestinfoSetKeyValueTest, BusyLockFailsAndWritesNothing) {
    write_file(kKestinfo, "a=\"1\"\n");
    // Held shared by this process: an exclusive take is refused at once.
    ASSERT_EQ(0, KLIBFileLock(KLIB_LOCK_KESTINFO | KLIB_LOCK_SH_NB, 0));
    // The file is checked after the lock is given back; the value must still be 1.
    EXPECT_EQ(-1, KESTINFOSetKeyValue("a", "2"));
    EXPECT_EQ(ERR_KLIB_LOCK, KLIBErrGet());
    EXPECT_EQ(0, KLIBFileUnlock(KLIB_LOCK_KESTINFO));
    EXPECT_EQ("a=\"1\"\n", read_file(kKestinfo));
}

TEST_F(KestinfoSetKeyValueTest, NullArguments) {
    // Either null argument is refused before any lock or file work is done.
    EXPECT_EQ(-1, KESTINFOSetKeyValue(nullptr, "v"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTINFOSetKeyValue("k", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
