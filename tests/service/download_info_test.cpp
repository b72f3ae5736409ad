/*
 * Tests KESTDownloadInfoSet, which writes a KESTDOWNLOADINFO as quoted key lines into the kestinfo
 * settings file and then sends SIGHUP to the scheduler. It also tests KESTDownloadSignalScheduler,
 * which reads the scheduler's pid file and signals that pid. sample_info fills every field,
 * kSampleLines holds the lines the writer should produce in write order, and sample_lines gives
 * the part left behind when a write stops early. FakeDaemon plays the scheduler through its pid
 * file, and kestinfo_lock_free checks after each write that the kestinfo lock was given back.
 */
#include <kest/download.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/lock.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "service/fake_daemon.hpp"

using kest::testing::ApplianceTest;
using kest::testing::FakeDaemon;
using kest::testing::gone_pid;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// The settings file the writer updates in place; tests compare its whole text, so key order and
// quoting matter.
constexpr const char *kKestinfo = "/etc/kestinfo.conf";

// Values chosen to check each conversion: iEnableDht 7 must come out as "yes" like any nonzero
// flag, iAmuleAutoConnect stays the digit "1", and the zero flags become "no".
KESTDOWNLOADINFO sample_info() {
    // Value-initialised so fields not set below are zero and every strcpy'd text stays terminated.
    KESTDOWNLOADINFO info{};
    info.iEnabled = 1;
    std::strcpy(info.szWhen, "night");
    info.iOrder = KEST_DOWNLOAD_ORDER_USER;
    info.iUlRate = 50;
    info.iDlRate = 0;
    info.iStartPort = 6881;
    info.iEndPort = 6889;
    info.iPortMapEnabled = 0;
    info.iSeedingRatio = 150;
    info.iSeedingInterval = 24;
    info.iEnableDht = 7;
    info.iDhtPort = 6890;
    info.iBtMaxPeers = 40;
    info.iBtEncrypt = KEST_DOWNLOAD_ENCRYPT_ALWAYS;
    info.iMaxTasks = 3;
    info.iEnableAmule = 0;
    info.iAmuleUlRate = 10;
    info.iAmuleDlRate = 20;
    info.iAmuleTcpPort = 4662;
    info.iAmuleUdpPort = 4672;
    info.iAmuleMaxConn = 500;
    info.iAmuleAutoConnect = 1;
    info.iFtpMaxEnable = 1;
    info.iFtpMax = 2;
    std::strcpy(info.szNzbServer, "news.example.com");
    info.usNzbPort = 65535;
    info.iNzbAuth = 1;
    std::strcpy(info.szNzbUser, "reader");
    std::strcpy(info.szNzbPassword, "secret");
    // A negative connection count must be written with its sign, as "-1".
    info.iNzbNumConn = -1;
    return info;
}

// The keys of sample_info() in the order they are written.
const char *const kSampleLines[] = {
    "download_enabled=\"yes\"",           "download_order=\"user\"",
    "download_when=\"night\"",            "download_ul_rate=\"50\"",
    "download_dl_rate=\"0\"",             "download_start_port=\"6881\"",
    "download_end_port=\"6889\"",         "download_port_map_enabled=\"no\"",
    "download_seeding_interval=\"24\"",   "download_seeding_ratio=\"150\"",
    "download_enable_dht=\"yes\"",        "download_dhtport=\"6890\"",
    "download_btencrypt=\"always\"",      "download_btmaxpeers=\"40\"",
    "download_enable_amule=\"no\"",       "download_amule_ul_rate=\"10\"",
    "download_amule_dl_rate=\"20\"",      "download_amule_tcp_port=\"4662\"",
    "download_amule_udp_port=\"4672\"",   "download_amule_max_conn=\"500\"",
    "download_amule_auto_connect=\"1\"",  "download_maxtasks=\"3\"",
    "download_nzb_server=\"news.example.com\"", "download_nzb_port=\"65535\"",
    "download_nzb_auth=\"yes\"",          "download_nzb_user=\"reader\"",
    "download_nzb_password=\"secret\"",   "download_nzb_numconn=\"-1\"",
    "download_ftpmax_enable=\"yes\"",     "download_ftpmax=\"2\"",
};

// The first `count` sample lines, each with its newline.
std::string sample_lines(size_t count) {
    // For example, sample_lines(12) ends with the download_dhtport line (index 11), and
    // sample_lines(25) ends with download_nzb_auth, just before download_nzb_user.
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(kSampleLines[i]) + "\n";
    return text;
}

// Succeeds only if no other open description holds the lock; a missing lock file also counts as
// not free. Closing the descriptor drops the lock this check took.
bool kestinfo_lock_free() {
    int fd = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
    bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

class DownloadTest : public ApplianceTest {};

// The helper must pass on whatever signal number it is given, here SIGUSR1 rather than its usual
// SIGHUP.
TEST_F(DownloadTest, SignalReachesRunningScheduler) {
    FakeDaemon scheduler(SZF_SCHEDULER_PID, SIGUSR1);
    EXPECT_EQ(0, KESTDownloadSignalScheduler(SIGUSR1));
    EXPECT_TRUE(scheduler.signalled());
}

// A missing pid file and a pid whose process is gone both count as success, not as errors.
TEST_F(DownloadTest, SignalWithoutRunningScheduler) {
    EXPECT_EQ(0, KESTDownloadSignalScheduler(SIGUSR1)) << "no pid file";

    write_file(SZF_SCHEDULER_PID, std::to_string(gone_pid()) + "\n");
    EXPECT_EQ(0, KESTDownloadSignalScheduler(SIGUSR1)) << "a stale pid";

    // Texts that name no process: nothing is signalled (a pid of 0 or -1
    // would reach this process's group or every process).
    FakeDaemon bystander("/tmp/bystander.pid", SIGUSR1);
    // Zero, negative, non-numeric and out-of-range pids must all be skipped quietly: return 0,
    // signal no one, and log nothing.
    for (const char *text : {"0\n", "-1\n", "abc\n", "99999999999999999999\n"}) {
        SCOPED_TRACE(text);
        write_file(SZF_SCHEDULER_PID, text);
        EXPECT_EQ(0, KESTDownloadSignalScheduler(SIGUSR1));
    }
    EXPECT_FALSE(bystander.signalled());
    EXPECT_TRUE(kest::log::captured().empty());
}

// An empty pid file is a read error. A signal number kill() refuses is a system error, and its log
// text reads HUP whatever signal was asked for.
TEST_F(DownloadTest, SignalFailures) {
    write_file(SZF_SCHEDULER_PID, "");
    EXPECT_EQ(-1, KESTDownloadSignalScheduler(SIGUSR1)) << "an empty pid file";
    EXPECT_EQ(ERR_KLIB_READ, KLIBErrGet());

    FakeDaemon scheduler(SZF_SCHEDULER_PID, SIGUSR1);
    EXPECT_EQ(-1, KESTDownloadSignalScheduler(12345)) << "no such signal";
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
    // Only the fixed parts around the location in parentheses are matched, so the test does not
    // depend on where the log call sits.
    EXPECT_TRUE(kest::log::captured_contains("fetchvane_info_set.cpp ("));
    EXPECT_TRUE(kest::log::captured_contains(") Failed to send HUP to scheduler, reason=Invalid argument(22)"));

    ::unlink(SZF_SCHEDULER_PID);
    // A link named after itself: opening it fails with ELOOP, which must map to ERR_KLIB_OPEN and
    // be logged with the errno text.
    ASSERT_EQ(0, ::symlink("scheduler.pid", SZF_SCHEDULER_PID));
    EXPECT_EQ(-1, KESTDownloadSignalScheduler(SIGUSR1));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains(") Failed to open scheduler pid. Too many levels of symbolic links (40)"));
    // None of the three failures may have reached the running scheduler.
    EXPECT_FALSE(scheduler.signalled());
}

// A key already in the file is updated where it stands. Keys not present are appended in
// kSampleLines order after unrelated lines such as hostname.
TEST_F(DownloadTest, SettingsWrittenInOrderThenSchedulerHup) {
    write_file(kKestinfo, "hostname=\"kest\"\ndownload_when=\"always\"\n");
    FakeDaemon scheduler(SZF_SCHEDULER_PID, SIGHUP);
    KESTDOWNLOADINFO info = sample_info();
    ASSERT_EQ(0, KESTDownloadInfoSet(&info));
    EXPECT_TRUE(scheduler.signalled());
    // The existing key keeps its place; the others follow in their order.
    std::string expected = "hostname=\"kest\"\ndownload_when=\"night\"\n";
    for (const char *line : kSampleLines)
        if (std::strncmp(line, "download_when=", 14) != 0) expected += std::string(line) + "\n";
    EXPECT_EQ(expected, read_file(kKestinfo));
    EXPECT_TRUE(kestinfo_lock_free());
}

// Encryption values 0, 1 and 2 map to disable, auto and always, and order value 2 maps to
// "request".
TEST_F(DownloadTest, OrderRequestAndEncryptionValues) {
    const std::pair<int, const char *> cases[] = {{0, "disable"}, {1, "auto"}, {2, "always"}};
    for (const auto &[value, text] : cases) {
        KESTDOWNLOADINFO info = sample_info();
        info.iBtEncrypt = value;
        info.iOrder = 2;
        ASSERT_EQ(0, KESTDownloadInfoSet(&info));
        char read[16];
        ASSERT_GT(KLIBFileGetKeyValue(kKestinfo, "download_btencrypt", read, sizeof read, 0), 0);
        EXPECT_STREQ(text, read);
        ASSERT_GT(KLIBFileGetKeyValue(kKestinfo, "download_order", read, sizeof read, 0), 0);
        EXPECT_STREQ("request", read);
    }
    // A text that fills its field is written whole, without running past it.
    KESTDOWNLOADINFO info = sample_info();
    // szWhen is filled to its last byte with no terminator; the writer must stop at the field
    // size, here 12 characters, instead of reading past it.
    std::memset(info.szWhen, 'w', sizeof info.szWhen);
    ASSERT_EQ(0, KESTDownloadInfoSet(&info));
    char when[32];
    ASSERT_GT(KLIBFileGetKeyValue(kKestinfo, "download_when", when, sizeof when, 0), 0);
    EXPECT_EQ(std::string(12, 'w'), when);
}

// Encryption 3 is out of range. Keys are written one by one with no rollback, so the twelve keys
// before download_btencrypt remain, and the scheduler is not signalled.
TEST_F(DownloadTest, InvalidEncryptionStopsAfterDhtPort) {
    FakeDaemon scheduler(SZF_SCHEDULER_PID, SIGHUP);
    KESTDOWNLOADINFO info = sample_info();
    info.iBtEncrypt = 3;
    EXPECT_EQ(-1, KESTDownloadInfoSet(&info));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(sample_lines(12), read_file(kKestinfo)) << "the keys up to download_dhtport stay written";
    EXPECT_TRUE(kest::log::captured_contains("fetchvane_info_set.cpp ("));
    EXPECT_TRUE(kest::log::captured_contains(") There is an error here."));
    EXPECT_FALSE(scheduler.signalled());
    EXPECT_TRUE(kestinfo_lock_free());
}

TEST_F(DownloadTest, FailedKeyWriteStopsThere) {
    // A newline in a text would add a key line of its own.
    KESTDOWNLOADINFO info = sample_info();
    // The newline makes the user key invalid; the 25 keys before it stay written and the lock is
    // still released.
    std::strcpy(info.szNzbUser, "x\ndownload_enabled=no");
    EXPECT_EQ(-1, KESTDownloadInfoSet(&info));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(sample_lines(25), read_file(kKestinfo));
    EXPECT_TRUE(kestinfo_lock_free());

    EXPECT_EQ(-1, KESTDownloadInfoSet(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // Every failure in this test logs at LOG_ERR priority.
    for (const auto &entry : kest::log::captured()) EXPECT_EQ(LOG_ERR, entry.priority);
}

// With an empty pid file the final signal fails, yet the call still returns 0 with all 30 lines
// written; the failure is only logged.
TEST_F(DownloadTest, SchedulerSignalFailureOnlyLogged) {
    write_file(SZF_SCHEDULER_PID, "");
    KESTDOWNLOADINFO info = sample_info();
    EXPECT_EQ(0, KESTDownloadInfoSet(&info));
    EXPECT_EQ(sample_lines(30), read_file(kKestinfo));
    EXPECT_TRUE(kest::log::captured_contains(")Failed to hup scheduled."));
}

TEST_F(DownloadTest, BusyLockWritesNothing) {
    // Must succeed before the lock file can be opened here. The holder's flock then makes the
    // writer's own non-blocking attempt fail, so it returns ERR_KLIB_LOCK and never creates the
    // settings file.
    ASSERT_EQ(0, KLIBFileLockCheckDir());
    int holder = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    KESTDOWNLOADINFO info = sample_info();
    EXPECT_EQ(-1, KESTDownloadInfoSet(&info));
    ::close(holder);
    EXPECT_EQ(ERR_KLIB_LOCK, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains(") There is an error here."));
    EXPECT_FALSE(kest::testing::file_exists(kKestinfo));
}

}  // namespace
