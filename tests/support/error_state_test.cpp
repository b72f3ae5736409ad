/*
 * Exercises the library's error state: a code set with or without a source position, a captured
 * stack that can be printed, logged or freed, and the table of texts for the codes. KLIBErrSetEx
 * stores code, file and line; KLIBErrSet stores only the code and clears the position; the
 * KEST_ERR macro passes its caller's base file name and line. A successful call leaves the state
 * as it was and a failing one sets a code, so tests set a known code first and read it afterwards.
 * KLIBErrorLogSet and KLIBErrorLogClear are covered too: text appended verbatim, and a file
 * emptied or created.
 */
#include <kest/error.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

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

    // The stack is printed to stdout, so it is captured; only a newline is required, because frame
    // names differ between builds.
    testing::internal::CaptureStdout();
    KLIBErrBacktracePrint();
    std::string frames = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, frames.find('\n')) << "the captured stack has frames";
}

TEST_F(ErrorStateTest, SetWithoutPositionClearsFileAndLine) {
    KLIBErrSetEx(0x0900, "a.cpp", 5);
    // A code set without a position must reset the file to null and the line to 0, not keep the
    // values of the earlier call.
    KLIBErrSet(0x0D00);
    EXPECT_EQ(0x0D00, KLIBErrGet());
    EXPECT_EQ(nullptr, KLIBErrFileGet());
    EXPECT_EQ(0, KLIBErrLineGet());
}

TEST_F(ErrorStateTest, MacroRecordsBaseNameAndLine) {
    // The macro call sits on the next line, so the line it records is __LINE__ + 1; the file is
    // expected without its directory.
    int line = __LINE__ + 1;
    KEST_ERR(ERR_KLIB_MALFORMED);
    EXPECT_EQ(0x4000, KLIBErrGet());
    EXPECT_STREQ("error_state_test.cpp", KLIBErrFileGet());
    EXPECT_EQ(line, KLIBErrLineGet());
}

TEST_F(ErrorStateTest, SuccessfulCallLeavesCodeUnchanged) {
    KLIBErrSetEx(0x2000, "x.cpp", 1);
    // A call that succeeds must not overwrite the earlier code or its file, so the first failure's
    // position survives.
    ASSERT_EQ(0, KLIBErrorLogSet("/tmp/ok.log", "fine"));
    EXPECT_EQ(0x2000, KLIBErrGet());
    EXPECT_STREQ("x.cpp", KLIBErrFileGet());
}

TEST_F(ErrorStateTest, BacktraceFreeLeavesNothingToPrint) {
    KLIBErrSet(0x0100);
    // Freeing right after a set discards the stack, so the print that follows writes nothing; the
    // second free checks that freeing an empty stack is tolerated.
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
    // Every captured system log entry must be one console line at LOG_ERR, so the count of
    // newlines equals the count of entries.
    size_t lines = static_cast<size_t>(std::count(console.begin(), console.end(), '\n'));
    EXPECT_EQ(lines, kest::log::captured().size());
    for (const auto &entry : kest::log::captured()) {
        EXPECT_EQ(LOG_ERR, entry.priority);
        EXPECT_NE(std::string::npos, console.find(entry.text + "\n"));
    }
}

TEST_F(ErrorStateTest, ErrorLogAppendsLinesLiterally) {
    const std::string log = own_dir() + "/update.log";
    // The text is appended as is: %s and %d are not expanded, and the empty text still adds its
    // newline, giving three lines.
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
        // Clearing first makes each case's code come from this call alone: a null path or text
        // gives 0x0D00, and a path that cannot be opened as a file, missing directory or
        // directory, gives 0x0900.
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBErrorLogSet(c.path, c.text)) << (c.path ? c.path : "(null)");
        EXPECT_EQ(c.code, KLIBErrGet()) << (c.path ? c.path : "(null)");
    }
}

TEST_F(ErrorStateTest, ErrorLogClearEmptiesOrCreates) {
    const std::string log = own_dir() + "/update.log";
    write_file(log, "old line\n");
    // An existing log is truncated, not removed, and a missing one in an existing directory is
    // created.
    KLIBErrorLogClear(log.c_str());
    EXPECT_TRUE(kest::testing::file_exists(log));
    EXPECT_EQ("", read_file(log));

    const std::string fresh = own_dir() + "/fresh.log";
    KLIBErrorLogClear(fresh.c_str());
    EXPECT_TRUE(kest::testing::file_exists(fresh));

    // A null path and a path in a missing directory must return without crashing; the test checks
    // nothing else for them.
    KLIBErrorLogClear(nullptr);                    // ignored
    KLIBErrorLogClear("/tmp/missing/dir/x.log");  // ignored
}

// Every code of kest/error.h has its own sentence; the table cannot lag
// behind the header unnoticed.
TEST_F(ErrorStateTest, EveryCodeHasASentenceOfItsOwn) {
    const int codes[] = {ERR_KLIB_BUFFER_TOO_SMALL, ERR_KLIB_OUT_OF_MEMORY, ERR_KLIB_PERMISSION, ERR_KLIB_LOCK,
                         ERR_KLIB_UNLOCK, ERR_KLIB_NO_DEVICE, ERR_KLIB_NO_FILE, ERR_KLIB_OPEN, ERR_KLIB_READ,
                         ERR_KLIB_WRITE, ERR_KLIB_MKDIR, ERR_KLIB_BAD_PARAMETER, ERR_KLIB_USER_NAME_INVALID,
                         ERR_KLIB_USER_EXISTS, ERR_KLIB_USER_NOT_FOUND, ERR_KLIB_USER_NO_FREE_UID, ERR_KLIB_NOT_FOUND,
                         ERR_KLIB_STAT, ERR_KLIB_RENAME, ERR_KLIB_NO_SPACE, ERR_KLIB_EXEC, ERR_KLIB_REMOVE_TEMP,
                         ERR_KLIB_MALFORMED, ERR_KLIB_IO, ERR_KLIB_SYSTEM, ERR_KLIB_READ_ONLY, ERR_KLIB_INTERRUPTED,
                         ERR_KLIB_INVALID, ERR_KLIB_RECORD_GET, ERR_KLIB_RECORD_PUT, ERR_KLIB_RECORD_DEL,
                         ERR_KLIB_NO_MORE_RECORDS, ERR_KLIB_USER_RESERVED};
    // 0x7700 is outside the table, so its text is the fallback that every listed code must differ
    // from.
    const std::string unknown = KLIBErrText(0x7700);
    EXPECT_EQ("unknown library error code", unknown);
    std::vector<std::string> seen;
    for (int code : codes) {
        const std::string text = KLIBErrText(code);
        EXPECT_NE(unknown, text) << std::hex << code;
        // Each text must be new to the list, so two codes sharing a sentence fail here.
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), text)) << text;
        seen.push_back(text);
    }
    EXPECT_STREQ("the key, line, section or record does not exist", KLIBErrText(ERR_KLIB_NOT_FOUND));
    // Asking for the text of another code must leave the stored code unchanged.
    KLIBErrSet(ERR_KLIB_LOCK);
    KLIBErrText(ERR_KLIB_OPEN);
    EXPECT_EQ(ERR_KLIB_LOCK, KLIBErrGet()) << "asking for a text is no failure";
}

}  // namespace
