/*
 * Tests reading, writing and removing a command's root line in the system crontab, and the hang-up
 * sent to crond after a change. KESTScheduleGet parses the minute, hour range, step and weekday
 * fields into a KESTSCHEDULE whose iWeekDays is a bitmask with bit n for day n. KESTScheduleSet
 * checks a schedule and writes its line, KESTUpdateCrontab replaces a command's line or appends
 * one, and KESTScheduleRemove drops it. FakeDaemon stands in for crond through its pid file and
 * records whether it received SIGHUP, and FileSizeLimit makes writes fail so the tests can check
 * that a failed rewrite leaves the old table whole.
 */
#include <kest/error.h>
#include <kest/schedule.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <csignal>
#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "service/fake_daemon.hpp"

using kest::testing::ApplianceTest;
using kest::testing::dir_entries;
using kest::testing::FakeDaemon;
using kest::testing::FileSizeLimit;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// The column header is written first so tests can check that edits keep it unchanged.
constexpr const char *kHeader = "# m h dom mon dow user command\n";
constexpr const char *kCrondPid = "/var/run/crond.pid";

// strncpy stops one byte short of the buffer and the zeroed struct supplies the terminator, so an
// over-long command is cut rather than overrunning the field.
KESTSCHEDULE schedule_of(int week_days, int first, int step, int last, int minute, const char *command) {
    KESTSCHEDULE schedule{};
    schedule.iWeekDays = week_days;
    schedule.iFirstHour = first;
    schedule.iHourStep = step;
    schedule.iLastHour = last;
    schedule.iMinute = minute;
    std::strncpy(schedule.szCommand, command, sizeof schedule.szCommand - 1);
    return schedule;
}

class CrontabTest : public ApplianceTest {
protected:
    // Reads the schedule of `command` from a crontab holding `line`.
    static int get_from(const std::string &line, KESTSCHEDULE &schedule, const char *command = "/usr/bin/job") {
        write_file(SZF_CRONTAB, std::string(kHeader) + line + "\n");
        return KESTScheduleGet(command, &schedule);
    }
};

// 2-22/4 fires at 2, 6, 10, 14, 18 and 22, which is six runs a day; days 1,3,5 set bits 1, 3 and
// 5, giving 2 + 8 + 32 = 42. A '*' day field gives all seven bits, 127, and a single hour gives
// step 0 and one run.
TEST_F(CrontabTest, ReadsRangeStepAndDays) {
    KESTSCHEDULE schedule{};
    ASSERT_EQ(1, get_from("30\t2-22/4\t*\t*\t1,3,5\troot\t/usr/bin/job -a \"set\"", schedule));
    EXPECT_EQ(30, schedule.iMinute);
    EXPECT_EQ(2, schedule.iFirstHour);
    EXPECT_EQ(22, schedule.iLastHour);
    EXPECT_EQ(4, schedule.iHourStep);
    EXPECT_EQ(6, schedule.iRunsPerDay);
    EXPECT_EQ(42, schedule.iWeekDays);
    EXPECT_STREQ("/usr/bin/job", schedule.szCommand) << "only the first word of the command";

    ASSERT_EQ(1, get_from("0\t7\t*\t*\t*\troot\t/usr/bin/job", schedule));
    EXPECT_EQ(127, schedule.iWeekDays);
    EXPECT_EQ(7, schedule.iFirstHour);
    EXPECT_EQ(7, schedule.iLastHour);
    EXPECT_EQ(0, schedule.iHourStep);
    EXPECT_EQ(1, schedule.iRunsPerDay);
}

// Day 7 is dropped without a message and day 9 is logged exactly once, leaving only day 0, mask 1;
// the line is still read successfully.
TEST_F(CrontabTest, DaysFieldSkipsSevenAndLogsNumbersBeyond) {
    KESTSCHEDULE schedule{};
    ASSERT_EQ(1, get_from("0\t5\t*\t*\t0,7,9\troot\t/usr/bin/job", schedule));
    EXPECT_EQ(1, schedule.iWeekDays);
    int messages = 0;
    for (const auto &entry : kest::log::captured()) messages += entry.text.find("wday field exceeded. : ") != std::string::npos;
    EXPECT_EQ(1, messages);
    EXPECT_TRUE(kest::log::captured_contains("KESTScheduleGet("));
    EXPECT_TRUE(kest::log::captured_contains("wday field exceeded. : 9"));
}

// Each malformed hour or day field returns -1 with ERR_KLIB_MALFORMED and leaves the checked
// record fields as they were. Hour 123 is a format error while 24 is out of range; the descending
// range 22-2 is out of range; '*' is not accepted for the hour; and a line whose user is not root
// is reported as empty fields.
TEST_F(CrontabTest, BadHoursAndDaysFailAndLeaveTheRecord) {
    struct Case {
        const char *line;
        const char *message;
    };
    const Case cases[] = {
        {"0\t123\t*\t*\t*\troot\t/usr/bin/job", "hour field format error. : 123"},
        {"0\t24\t*\t*\t*\troot\t/usr/bin/job", "hour field exceeded. : "},
        {"0\t2-24/4\t*\t*\t*\troot\t/usr/bin/job", "hour field exceeded. : "},
        {"0\t22-2/4\t*\t*\t*\troot\t/usr/bin/job", "hour field exceeded. : "},
        {"0\t*\t*\t*\t*\troot\t/usr/bin/job", "hour field format error. : *"},
        {"0\t\t*\t*\t*\troot\t/usr/bin/job", "wday or hours field from /etc/crontab is empty "},
        {"0\t5\t*\t*\t*\tnobody\t/usr/bin/job", "wday or hours field from /etc/crontab is empty "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing the log on each case keeps one case's message from satisfying the next one's
        // check.
        kest::log::clear_captured();
        KESTSCHEDULE schedule = schedule_of(3, 1, 0, 1, 15, "unchanged");
        EXPECT_EQ(-1, get_from(c.line, schedule));
        EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
        EXPECT_TRUE(kest::log::captured_contains(c.message));
        EXPECT_EQ(3, schedule.iWeekDays);
        EXPECT_STREQ("unchanged", schedule.szCommand);
    }
}

// No matching line gives 0 and ERR_KLIB_NOT_FOUND with the record untouched; the empty command is
// refused as a bad parameter, and a missing crontab gives ERR_KLIB_OPEN.
TEST_F(CrontabTest, CommandWithoutLineReadsNothing) {
    KESTSCHEDULE schedule = schedule_of(3, 1, 0, 1, 15, "given");
    EXPECT_EQ(0, get_from("0\t5\t*\t*\t*\troot\t/usr/bin/other", schedule));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(3, schedule.iWeekDays);
    EXPECT_EQ(15, schedule.iMinute);
    EXPECT_STREQ("given", schedule.szCommand);

    EXPECT_EQ(0, get_from("#0\t5\t*\t*\t*\troot\t/usr/bin/job", schedule)) << "a comment line is no schedule";

    EXPECT_EQ(-1, KESTScheduleGet(nullptr, &schedule));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTScheduleGet("/usr/bin/job", nullptr));
    EXPECT_EQ(-1, KESTScheduleGet("", &schedule)) << "every line contains the empty command";
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    ::unlink(SZF_CRONTAB);
    EXPECT_EQ(-1, KESTScheduleGet("/usr/bin/job", &schedule));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("KESTScheduleGet("));
    EXPECT_TRUE(kest::log::captured_contains("): fail to get schedule line from /etc/crontab"));
}

// All four cases rewrite the same job line while the other command's line stays first. The step is
// written only with a range, so first equal to last writes a single hour even with step 2, and
// mask 0x81 writes only day 0.
TEST_F(CrontabTest, WritesLinesAndTellsCrond) {
    struct Case {
        KESTSCHEDULE schedule;
        const char *line;
    };
    const Case cases[] = {
        {schedule_of(127, 3, 0, 3, 0, "/usr/bin/job"), "0\t3\t*\t*\t*\troot\t/usr/bin/job"},
        {schedule_of(127, 5, 2, 5, 10, "/usr/bin/job"), "10\t5\t*\t*\t*\troot\t/usr/bin/job"},
        {schedule_of(42, 2, 4, 22, 30, "/usr/bin/job"), "30\t2-22/4\t*\t*\t1,3,5\troot\t/usr/bin/job"},
        {schedule_of(0x81, 0, 1, 23, 59, "/usr/bin/job"), "59\t0-23/1\t*\t*\t0\troot\t/usr/bin/job"},
    };
    write_file(SZF_CRONTAB, std::string(kHeader) + "0\t1\t*\t*\t*\troot\t/usr/bin/other\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh fake daemon on each pass, so every change must send its own SIGHUP.
        FakeDaemon crond(kCrondPid, SIGHUP);
        ASSERT_EQ(0, KESTScheduleSet(&c.schedule));
        EXPECT_EQ(std::string(kHeader) + "0\t1\t*\t*\t*\troot\t/usr/bin/other\n" + c.line + "\n", read_file(SZF_CRONTAB));
        EXPECT_TRUE(crond.signalled());
    }
    // What was written reads back.
    KESTSCHEDULE schedule{};
    ASSERT_EQ(1, KESTScheduleGet("/usr/bin/job", &schedule));
    // Reads back the last line written: 0-23/1 gives 24 runs, and the written day 0 reads as mask
    // 1.
    EXPECT_EQ(24, schedule.iRunsPerDay);
    EXPECT_EQ(1, schedule.iWeekDays);
}

TEST_F(CrontabTest, AppendsNewCommandAfterLastLine) {
    // A last line without its newline is completed, not joined.
    write_file(SZF_CRONTAB, "0\t1\t*\t*\t*\troot\t/usr/bin/other");
    KESTSCHEDULE schedule = schedule_of(127, 3, 0, 3, 0, "/usr/bin/job");
    ASSERT_EQ(0, KESTScheduleSet(&schedule));
    EXPECT_EQ("0\t1\t*\t*\t*\troot\t/usr/bin/other\n0\t3\t*\t*\t*\troot\t/usr/bin/job\n", read_file(SZF_CRONTAB));
}

// Each case breaks one rule: no day, a bit beyond the seven days, hour 24, a negative hour, first
// after last, step 24, minute 60, or an empty command; none of them changes the file.
TEST_F(CrontabTest, RefusesInvalidSchedules) {
    const KESTSCHEDULE cases[] = {
        schedule_of(0, 3, 0, 3, 0, "/usr/bin/job"),     schedule_of(128, 3, 0, 3, 0, "/usr/bin/job"),
        schedule_of(127, 24, 0, 24, 0, "/usr/bin/job"), schedule_of(127, -1, 0, 3, 0, "/usr/bin/job"),
        schedule_of(127, 5, 1, 4, 0, "/usr/bin/job"),   schedule_of(127, 3, 24, 5, 0, "/usr/bin/job"),
        schedule_of(127, 3, 0, 3, 60, "/usr/bin/job"),  schedule_of(127, 3, 0, 3, 0, ""),
    };
    write_file(SZF_CRONTAB, kHeader);
    for (const KESTSCHEDULE &schedule : cases) {
        kest::log::clear_captured();
        EXPECT_EQ(-1, KESTScheduleSet(&schedule));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_TRUE(kest::log::captured_contains("KESTScheduleSet("));
        EXPECT_TRUE(kest::log::captured_contains("): time or command error "));
    }
    EXPECT_TRUE(kest::log::captured_contains("time or command error 3,0,0,3,"));
    EXPECT_EQ(kHeader, read_file(SZF_CRONTAB));

    kest::log::clear_captured();
    EXPECT_EQ(-1, KESTScheduleSet(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("): PKESTSCHEDULE is NULL"));

    // A command that fills its field, or a line that would be cut.
    KESTSCHEDULE full = schedule_of(127, 3, 0, 3, 0, "");
    std::memset(full.szCommand, 'x', sizeof full.szCommand);
    EXPECT_EQ(-1, KESTScheduleSet(&full));
    full.szCommand[sizeof full.szCommand - 1] = '\0';
    EXPECT_EQ(-1, KESTScheduleSet(&full));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // A newline in the command would add a line of its own to the table.
    KESTSCHEDULE injected = schedule_of(127, 3, 0, 3, 0, "/usr/bin/job\n* * * * * root /bin/evil");
    EXPECT_EQ(-1, KESTScheduleSet(&injected));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(kHeader, read_file(SZF_CRONTAB));
}

// Only the first word of the command is matched, so the line for "/usr/bin/job -x" is replaced in
// place and keeps its position before the other line.
TEST_F(CrontabTest, ReplacesTheCommandsLineOnly) {
    const std::string other = "0\t1\t*\t*\t*\troot\t/usr/bin/other\n";
    write_file(SZF_CRONTAB, std::string(kHeader) + "0\t4\t*\t*\t*\troot\t/usr/bin/job -x\n" + other);
    KESTSCHEDULE schedule = schedule_of(2, 6, 0, 6, 45, "/usr/bin/job");
    FakeDaemon crond(kCrondPid, SIGHUP);
    ASSERT_EQ(0, KESTScheduleSet(&schedule));
    EXPECT_EQ(std::string(kHeader) + "45\t6\t*\t*\t1\troot\t/usr/bin/job\n" + other, read_file(SZF_CRONTAB));
    EXPECT_TRUE(crond.signalled());
}

// Removing an existing line signals crond; removing it again finds nothing, returns 0 and sends no
// signal because the table did not change.
TEST_F(CrontabTest, RemovesTheLineAndTellsCrondOnlyOnChange) {
    const std::string other = "0\t1\t*\t*\t*\troot\t/usr/bin/other\n";
    write_file(SZF_CRONTAB, std::string(kHeader) + "0\t4\t*\t*\t*\troot\t/usr/bin/job\n" + other);
    {
        FakeDaemon crond(kCrondPid, SIGHUP);
        ASSERT_EQ(0, KESTScheduleRemove("/usr/bin/job"));
        EXPECT_EQ(std::string(kHeader) + other, read_file(SZF_CRONTAB));
        EXPECT_TRUE(crond.signalled());
    }
    {
        FakeDaemon crond(kCrondPid, SIGHUP);
        EXPECT_EQ(0, KESTScheduleRemove("/usr/bin/job")) << "a command without a line is no error";
        EXPECT_EQ(std::string(kHeader) + other, read_file(SZF_CRONTAB));
        EXPECT_FALSE(crond.signalled());
    }
    EXPECT_EQ(-1, KESTScheduleRemove(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    kest::log::clear_captured();
    // The empty command is refused and logged, and the table stays as it was.
    EXPECT_EQ(-1, KESTScheduleRemove(""));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("KESTScheduleRemove("));
    EXPECT_TRUE(kest::log::captured_contains("): fail to remove schedule to /etc/crontab"));
    EXPECT_EQ(std::string(kHeader) + other, read_file(SZF_CRONTAB));
}

// With no FakeDaemon there is no crond to signal; the update still succeeds and writes the line,
// and the failure shows up only in error-priority log lines.
TEST_F(CrontabTest, CrondNotRunningOnlyLogs) {
    write_file(SZF_CRONTAB, kHeader);
    ASSERT_EQ(0, KESTUpdateCrontab("/usr/bin/job", "0\t3\t*\t*\t*\troot\t/usr/bin/job"));
    EXPECT_EQ(std::string(kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n", read_file(SZF_CRONTAB));
    EXPECT_TRUE(kest::log::captured_contains("crontab_update_crontab.cpp ("));
    EXPECT_TRUE(kest::log::captured_contains(") Failed to hup crond"));
    for (const auto &entry : kest::log::captured()) EXPECT_EQ(LOG_ERR, entry.priority);
}

// A 200-character tail does not stop the match: the whole old line is replaced and no part of it
// is left behind.
TEST_F(CrontabTest, LongLineOfTheCommandIsReplaced) {
    const std::string long_line = "0\t3\t*\t*\t*\troot\t/usr/bin/job " + std::string(200, 'a');
    write_file(SZF_CRONTAB, std::string(kHeader) + long_line + "\n");
    ASSERT_EQ(0, KESTUpdateCrontab("/usr/bin/job", "0\t4\t*\t*\t*\troot\t/usr/bin/job"));
    EXPECT_EQ(std::string(kHeader) + "0\t4\t*\t*\t*\troot\t/usr/bin/job\n", read_file(SZF_CRONTAB));
}

// The mode is set to 0640 and the entries of /etc are recorded first, so the test can check that
// failed rewrites keep the old content and mode and leave no extra file.
TEST_F(CrontabTest, FailedRewriteLeavesTheOldCrontab) {
    std::string old = kHeader;
    for (int hour = 0; hour < 6; ++hour) old += "0\t" + std::to_string(hour) + "\t*\t*\t*\troot\t/usr/bin/job" + std::to_string(hour) + "\n";
    write_file(SZF_CRONTAB, old);
    ::chmod(SZF_CRONTAB, 0640);
    auto before = dir_entries("/etc");
    FakeDaemon crond(kCrondPid, SIGHUP);
    KESTSCHEDULE replace = schedule_of(127, 9, 0, 9, 0, "/usr/bin/job5");
    {
        // The new table stops short of its end.
        FileSizeLimit limit(old.size() - 10);
        EXPECT_EQ(-1, KESTScheduleSet(&replace)) << "replacing a line";
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    {
        // Room for a few bytes more than the old table: an append in place
        // would leave a cut line behind.
        FileSizeLimit limit(old.size() + 8);
        // The appended line is much longer than the 8 spare bytes the limit allows.
        KESTSCHEDULE append = schedule_of(127, 9, 0, 9, 0, "/usr/bin/new");
        EXPECT_EQ(-1, KESTScheduleSet(&append)) << "appending a line";
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    EXPECT_TRUE(kest::log::captured_contains(") Failed to set line in crontab (0xb00)"));
    EXPECT_TRUE(kest::log::captured_contains(") Failed to add line in crontab (0xb00)"));
    EXPECT_TRUE(kest::log::captured_contains("): fail to set the schedule to /etc/crontab"));
    EXPECT_EQ(old, read_file(SZF_CRONTAB));
    EXPECT_EQ(0640u, kest::testing::status_of(SZF_CRONTAB).st_mode & 07777);
    EXPECT_EQ(before, dir_entries("/etc")) << "no temporary file is left";
    EXPECT_FALSE(crond.signalled());

    // Once there is room, the change goes through with the old mode.
    ASSERT_EQ(0, KESTScheduleSet(&replace));
    // A successful rewrite keeps the old 0640 mode rather than taking a default one.
    EXPECT_EQ(0640u, kest::testing::status_of(SZF_CRONTAB).st_mode & 07777);
}

// No crontab is written in this test, so Set fails when opening it and reports ERR_KLIB_OPEN.
TEST_F(CrontabTest, MissingCrontab) {
    KESTSCHEDULE schedule = schedule_of(127, 3, 0, 3, 0, "/usr/bin/job");
    EXPECT_EQ(-1, KESTScheduleSet(&schedule));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains(") Failed to get line in crontab (0x900)"));
}

}  // namespace
