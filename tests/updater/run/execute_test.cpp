#include <signal.h>

#include <gtest/gtest.h>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "updater/run/report.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;

namespace {

class ExecuteTest : public ApplianceTest {};

TEST_F(ExecuteTest, ExitStatusDecides) {
    EXPECT_EQ(0, UPDTExecute("touch /tmp/ran"));
    EXPECT_TRUE(file_exists("/tmp/ran"));
    EXPECT_FALSE(kest::log::captured_contains("failed to execute"));

    EXPECT_EQ(-1, UPDTExecute("exit 1"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTExecute("));
    EXPECT_TRUE(kest::log::captured_contains("): failed to execute cmd=[exit 1], ret = 1"));

    EXPECT_EQ(-1, UPDTExecute("/bin/does-not-exist"));
    EXPECT_TRUE(kest::log::captured_contains("cmd=[/bin/does-not-exist], ret = 127"));
}

TEST_F(ExecuteTest, QuotedWordsReachTheProgramAsTheShellSplitsThem) {
    // Quoted parts keep their spaces and join the plain text next to them;
    // an empty pair of quotes is still a word (touch refuses it).
    EXPECT_EQ(0, UPDTExecute("/bin/touch \"/tmp/a b\" /tmp/c\"d e\"f  /tmp/g"));
    EXPECT_TRUE(file_exists("/tmp/a b"));
    EXPECT_TRUE(file_exists("/tmp/cd ef"));
    EXPECT_TRUE(file_exists("/tmp/g"));
    EXPECT_EQ(-1, UPDTExecute("/bin/touch \"\" /tmp/h"));
    EXPECT_TRUE(kest::log::captured_contains("cmd=[/bin/touch \"\" /tmp/h], ret = 1"));
    // Plain commands one after the other, a program found in PATH, and a
    // byte kept literal by a backslash.
    EXPECT_EQ(0, UPDTExecute("/bin/touch /tmp/j; touch /tmp/k\\;l"));
    EXPECT_TRUE(file_exists("/tmp/j"));
    EXPECT_TRUE(file_exists("/tmp/k;l"));
    // The status of a list is that of its last command; a program that
    // cannot be started is reported as the shell reports it.
    EXPECT_EQ(-1, UPDTExecute("/bin/touch /tmp/m; /bin/does-not-exist"));
    EXPECT_TRUE(file_exists("/tmp/m"));
    EXPECT_TRUE(kest::log::captured_contains("cmd=[/bin/touch /tmp/m; /bin/does-not-exist], ret = 127"));
    EXPECT_EQ(0, UPDTExecute("/bin/false; true"));
    EXPECT_EQ(-1, UPDTExecute("true; false"));
    // What only the shell understands still goes through it.
    EXPECT_EQ(0, UPDTExecute("/bin/touch /tmp/i; /bin/touch \"/tmp/$((1 + 1))\""));
    EXPECT_TRUE(file_exists("/tmp/i"));
    EXPECT_TRUE(file_exists("/tmp/2"));
}

TEST_F(ExecuteTest, CommandKilledBySignalFails) {
    // A dd killed half-way has not copied the partition.
    EXPECT_EQ(-1, UPDTExecute("kill -KILL $$"));
    EXPECT_TRUE(kest::log::captured_contains("cmd=[kill -KILL $$], ret = 137"));
}

volatile sig_atomic_t gInterrupts = 0;

TEST_F(ExecuteTest, InterruptArrivingDuringOrBeforeACommandIsNeverLost) {
    struct sigaction count {}, caller {};
    count.sa_handler = [](int) { gInterrupts = gInterrupts + 1; };
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(0, sigaction(SIGINT, &count, &caller));
    // Sent while the command runs: taken up once it has ended.
    gInterrupts = 0;
    EXPECT_EQ(0, UPDTExecute("kill -INT $PPID"));
    EXPECT_EQ(1, gInterrupts);

    // Held by the caller and pending: still pending after commands with and
    // without a shell.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &interrupt, &before));
    ASSERT_EQ(0, ::raise(SIGINT));
    EXPECT_EQ(0, UPDTExecute("/bin/true"));
    EXPECT_EQ(0, UPDTExecute("true && true"));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGINT));
    gInterrupts = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(1, gInterrupts);
    sigaction(SIGINT, &caller, nullptr);
}

TEST_F(ExecuteTest, NullCommandRunsNothing) {
    EXPECT_EQ(-1, UPDTExecute(nullptr));
    EXPECT_TRUE(kest::log::captured().empty());
}

}  // namespace
