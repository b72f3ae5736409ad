/*
 * Checks the update log and the message file. UPDTWriteLog appends a line of local date and time,
 * a tab and the text taken literally; UPDTInitLog empties an existing log only above ten thousand
 * bytes and never creates one. UPDTSetExtraMessage rewrites the message file as a single extramsg
 * line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/appliance.hpp"
#include "updater/run/report.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

class UpdateLogTest : public ApplianceTest {};

TEST_F(UpdateLogTest, LinesCarryLocalTimeTabAndTextLiterally) {
    UPDTWriteLog("Start of the update...");
    // A null text adds no line.
    UPDTWriteLog(nullptr);
    // The printf-like markers are written as they stand, not filled in.
    UPDTWriteLog("Failed to accomplish the update! (errno = %d) %s");
    std::string log = read_file(kUPDTLogFile);
    std::regex expected(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tStart of the update\\.\\.\\.\n"
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tFailed to accomplish the update! \\(errno = %d\\) %s\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(UpdateLogTest, SizeRuleEmptiesOnlyAboveTenThousandBytes) {
    struct Case {
        size_t size;
        bool emptied;
    } cases[] = {{10000, false}, {10001, true}, {10240, true}, {0, false}};
    // The stamp before the tab is 19 characters: the tab sits at 19 on an emptied log and at size
    // plus 19 on a kept one, e.g. 10019 for 10000 bytes.
    for (const Case &c : cases) {
        write_file(kUPDTLogFile, std::string(c.size, 'x'));
        UPDTInitLog();
        UPDTWriteLog("Start of the update...");
        std::string log = read_file(kUPDTLogFile);
        size_t line = log.find('\t');
        ASSERT_NE(std::string::npos, line);
        if (c.emptied)
            EXPECT_EQ(19u, line) << c.size << ": only the new line is left";
        else
            EXPECT_EQ(c.size + 19, line) << c.size << ": the old content is kept";
    }
}

TEST_F(UpdateLogTest, MissingLogStaysMissingUntilTheFirstLine) {
    // UPDTInitLog leaves a missing log missing; the first line creates it.
    UPDTInitLog();
    EXPECT_FALSE(file_exists(kUPDTLogFile));
    UPDTWriteLog("Start of the update...");
    EXPECT_TRUE(file_exists(kUPDTLogFile));
}

class MessageFileTest : public ApplianceTest {};

TEST_F(MessageFileTest, OneExtraMessageReplacesTheLast) {
    UPDTSetExtraMessage("To perform upgrade task, you have to REBOOT your Vaultor first.");
    EXPECT_EQ("extramsg=\"To perform upgrade task, you have to REBOOT your Vaultor first.\"\n",
              read_file(kUPDTMessageFile));
    // Each call rewrites the whole file, so only the latest message remains.
    UPDTSetExtraMessage("Please reboot the system and upgrade immediately.");
    EXPECT_EQ("extramsg=\"Please reboot the system and upgrade immediately.\"\n", read_file(kUPDTMessageFile));
}

}  // namespace
