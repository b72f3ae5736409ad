#include <kest/error.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>

#include "common/appliance.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

class ErrorStateTest : public ApplianceTest {};

TEST_F(ErrorStateTest, SetExStoresPositionAndStack) {
    KLIBErrSetEx(0x2000, "file_get_key_value.cpp", 77);
    EXPECT_EQ(0x2000, KLIBErrGet());
    EXPECT_STREQ("file_get_key_value.cpp", KLIBErrFileGet());
    EXPECT_EQ(77, KLIBErrLineGet());

    testing::internal::CaptureStdout();
    KLIBErrBacktracePrint();
    std::string frames = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, frames.find('\n')) << "the captured stack has frames";
}

TEST_F(ErrorStateTest, SetWithoutPositionClearsFileAndLine) {
    KLIBErrSetEx(0x0900, "a.cpp", 5);
    KLIBErrSet(0x0D00);
    EXPECT_EQ(0x0D00, KLIBErrGet());
    EXPECT_EQ(nullptr, KLIBErrFileGet());
    EXPECT_EQ(0, KLIBErrLineGet());
}

TEST_F(ErrorStateTest, MacroRecordsBaseNameAndLine) {
    int line = __LINE__ + 1;
    KEST_ERR(ERR_KLIB_MALFORMED);
    EXPECT_EQ(0x4000, KLIBErrGet());
    EXPECT_STREQ("error_state_test.cpp", KLIBErrFileGet());
    EXPECT_EQ(line, KLIBErrLineGet());
}

TEST_F(ErrorStateTest, SuccessfulCallLeavesCodeUnchanged) {
    KLIBErrSetEx(0x2000, "x.cpp", 1);
    ASSERT_EQ(0, KLIBErrorLogSet("/tmp/ok.log", "fine"));
    EXPECT_EQ(0x2000, KLIBErrGet());
    EXPECT_STREQ("x.cpp", KLIBErrFileGet());
}

TEST_F(ErrorStateTest, BacktraceFreeLeavesNothingToPrint) {
    KLIBErrSet(0x0100);
    KLIBErrBacktraceFree();
    testing::internal::CaptureStdout();
    KLIBErrBacktracePrint();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    KLIBErrBacktraceFree();  // twice is harmless
}

TEST_F(ErrorStateTest, BacktraceLogGoesToConsoleAndSystemLog) {
    KLIBErrSet(0x0100);
    kest::log::clear_captured();
    KLIBErrBacktraceLog();
    std::string console = read_file("/dev/console");
    ASSERT_FALSE(console.empty());
    size_t lines = static_cast<size_t>(std::count(console.begin(), console.end(), '\n'));
    EXPECT_EQ(lines, kest::log::captured().size());
    for (const auto &entry : kest::log::captured()) {
        EXPECT_EQ(LOG_ERR, entry.priority);
        EXPECT_NE(std::string::npos, console.find(entry.text + "\n"));
    }
}

TEST_F(ErrorStateTest, ErrorLogAppendsLinesLiterally) {
    const std::string log = own_dir() + "/update.log";
    ASSERT_EQ(0, KLIBErrorLogSet(log.c_str(), "first %s %d"));
    ASSERT_EQ(0, KLIBErrorLogSet(log.c_str(), ""));
    ASSERT_EQ(0, KLIBErrorLogSet(log.c_str(), "third"));
    EXPECT_EQ("first %s %d\n\nthird\n", read_file(log));
}

TEST_F(ErrorStateTest, ErrorLogFailures) {
    struct Case {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {nullptr, "x", 0x0D00},
        {"/tmp/x.log", nullptr, 0x0D00},
        {"/tmp/missing/dir/x.log", "x", 0x0900},
        {"/tmp", "x", 0x0900},  // a directory
    };
    for (const Case &c : cases) {
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBErrorLogSet(c.path, c.text)) << (c.path ? c.path : "(null)");
        EXPECT_EQ(c.code, KLIBErrGet()) << (c.path ? c.path : "(null)");
    }
}

TEST_F(ErrorStateTest, ErrorLogClearEmptiesOrCreates) {
    const std::string log = own_dir() + "/update.log";
    write_file(log, "old line\n");
    KLIBErrorLogClear(log.c_str());
    EXPECT_TRUE(kest::testing::file_exists(log));
    EXPECT_EQ("", read_file(log));

    const std::string fresh = own_dir() + "/fresh.log";
    KLIBErrorLogClear(fresh.c_str());
    EXPECT_TRUE(kest::testing::file_exists(fresh));

    KLIBErrorLogClear(nullptr);                    // ignored
    KLIBErrorLogClear("/tmp/missing/dir/x.log");  // ignored
}

}  // namespace
