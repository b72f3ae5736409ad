// The event log reader, run as a person runs it, on files the library wrote.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <kest/eventlog.h>

#include "common/appliance.hpp"
#include "sdk/support/kestlog.hpp"

namespace kest::testing {
namespace {

// One reader run: the exit status, or -1 when popen fails or the process did not exit normally,
// then standard output split into lines and everything written to standard error.
struct ReaderRun {
    int status = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;
};

ReaderRun run_reader(const std::string &arguments) {
    // TZ=UTC fixes the printed times, and standard error goes to a file so the pipe carries only
    // standard output.
    const std::string errors_file = "/tmp/kest-eventlog.err";
    const std::string command =
        std::string("TZ=UTC ") + KEST_EVENTLOG_TOOL + " " + arguments + " 2>" + errors_file;
    ReaderRun run;
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr) return run;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, got);
    // pclose comes after all output is read and waits for the reader to exit, so the error file is
    // complete when it is read below.
    int status = pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    run.errors = read_file(errors_file);
    return run;
}

// The columns of a table line, split at runs of two or more blanks (the
// arguments column, last, is kept whole).
std::vector<std::string> columns(const std::string &line) {
    std::vector<std::string> cells;
    size_t position = 0;
    // At most five splits are made, so a sixth cell takes the rest of the line even if it holds
    // double blanks. "a  b" gives {"a", "b"}: the loop returns once no double blank, or no text
    // after one, remains.
    while (cells.size() < 5) {
        size_t gap = line.find("  ", position);
        cells.push_back(line.substr(position, gap - position));
        position = line.find_first_not_of(' ', gap);
        if (gap == std::string::npos || position == std::string::npos) return cells;
    }
    cells.push_back(line.substr(position));
    return cells;
}

// Two bytes starting at at, most significant first: 0x01 0x00 gives 256.
uint32_t be16(const std::string &bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

class KestEventlogTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        // The wrapping test lowers current_max to 1024; USERNAME is the name the USER column is
        // expected to show.
        kest::eventlog::current_max = 65536;
        setenv("USERNAME", "alice", 1);
    }
    void TearDown() override { unsetenv("USERNAME"); }
};

TEST_F(KestEventlogTest, PrintsEveryEventAsATableNewestLast) {
    const char *log = "/var/log/kestconn.log";
    ASSERT_EQ(0, KESTLogEvent(3, 1, 0x11300002u, "a", nullptr, "", "xyz"));
    // The second event's arguments need escaping: the tab becomes \x09, quote and backslash get a
    // backslash, and the UTF-8 é is printed unchanged.
    ASSERT_EQ(0, KESTLogEvent(3, 2, 0x11300003u, "tab\there", "quote\"s", "back\\slash", "caf\xc3\xa9"));

    ReaderRun run = run_reader(log);
    EXPECT_EQ(0, run.status) << run.errors;
    // A header row plus one row per event.
    ASSERT_EQ(3u, run.lines.size());
    EXPECT_EQ((std::vector<std::string>{"TIME", "LEVEL", "EVENT", "PROGRAM", "USER", "ARGUMENTS"}),
              columns(run.lines[0]));
    std::vector<std::string> first = columns(run.lines[1]);
    ASSERT_EQ(6u, first.size()) << run.lines[1];
    EXPECT_EQ(19u, first[0].size()) << "YYYY-MM-DD HH:MM:SS";
    EXPECT_EQ("1", first[1]);
    EXPECT_EQ("0x11300002", first[2]);
    EXPECT_EQ("test_tools", first[3]);
    EXPECT_EQ("alice", first[4]);
    EXPECT_EQ("\"a\" \"\" \" \" \"xyz\"", first[5]);
    std::vector<std::string> second = columns(run.lines[2]);
    ASSERT_EQ(6u, second.size()) << run.lines[2];
    EXPECT_EQ("0x11300003", second[2]);
    EXPECT_EQ("\"tab\\x09here\" \"quote\\\"s\" \"back\\\\slash\" \"caf\xc3\xa9\"", second[5]);
}

TEST_F(KestEventlogTest, AWrappedLogReadsOldestFirst) {
    const char *log = "/var/log/kestcopy.log";
    kest::eventlog::current_max = 1024;
    for (int number = 0; number < 40; ++number)
        ASSERT_EQ(0, KESTLogWrite(log, 1, static_cast<unsigned>(number), "event", std::to_string(number).c_str(), "",
                                  ""));
    const std::string bytes = read_file(log);
    // Forty records under a 1024-byte limit must wrap, which the header shows as the word at byte
    // 10 exceeding the word at byte 14.
    ASSERT_GT(be16(bytes, 10), be16(bytes, 14)) << "wrapped: start past end";

    ReaderRun run = run_reader(log);
    EXPECT_EQ(0, run.status) << run.errors;
    ASSERT_GT(run.lines.size(), 5u);
    // The table ends with the newest event and counts up to it without a gap.
    int expected = 39 - static_cast<int>(run.lines.size() - 2);
    for (size_t i = 1; i < run.lines.size(); ++i, ++expected) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", expected);
        EXPECT_EQ(code, columns(run.lines[i])[2]) << run.lines[i];
    }
}

TEST_F(KestEventlogTest, SaysWhatIsWrongWithAFile) {
    write_file("/var/log/text.log", "hello, this is no event log\n");
    write_file("/var/log/empty.log", "");
    ASSERT_EQ(0, KESTLogWrite("/var/log/cut.log", 1, 1, "a", "b", "c", "d"));
    ASSERT_EQ(0, KESTLogWrite("/var/log/cut.log", 1, 2, "a", "b", "c", "d"));
    // The second record's length spoilt.
    std::string cut = read_file("/var/log/cut.log");
    // The first record starts at byte 16 and holds its length there, so the second starts right
    // after it; writing 0x0001 as the second record's length is the damage the reader must report
    // at that offset.
    const uint32_t second = 16 + be16(cut, 16);
    cut[second] = 0;
    cut[second + 1] = 1;
    write_file("/var/log/cut.log", cut);
    // Cutting three bytes off the damaged file is caught before any record, so only the table
    // header is printed.
    write_file("/var/log/short.log", cut.substr(0, cut.size() - 3));

    struct Case {
        std::string arguments;
        int status;
        size_t lines;
        std::string error;
    };
    // Exit status 1 is for a file that cannot be read or is not a log, 3 for damage after printing
    // the records read so far, and 2 for bad arguments; each message is matched as a substring of
    // standard error.
    const Case cases[] = {
        {"/var/log/missing.log", 1, 0, "/var/log/missing.log: cannot read: No such file or directory"},
        {"/var/log/text.log", 1, 0, "/var/log/text.log: not an event log"},
        {"/var/log/empty.log", 1, 0, "/var/log/empty.log: not an event log (the file is empty)"},
        {"/var/log/cut.log", 3, 2,
         "/var/log/cut.log: damaged at offset " + std::to_string(second) + ": impossible record length 1"},
        {"/var/log/short.log", 3, 1, "/var/log/short.log: damaged at offset 8: start or end outside the file"},
        {"", 2, 0, "usage: kest-eventlog"},
        {"--bogus x", 2, 0, "unknown option --bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        ReaderRun run = run_reader(c.arguments);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.lines, run.lines.size());
        if (c.error.empty())
            EXPECT_EQ("", run.errors);
        else
            EXPECT_NE(std::string::npos, run.errors.find(c.error)) << run.errors;
    }

    // Help exits 0 and prints to standard output, with a first line that starts with the tool's
    // name.
    ReaderRun help = run_reader("--help");
    EXPECT_EQ(0, help.status);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_EQ(0u, help.lines[0].find("kest-eventlog:"));
}

}  // namespace
}  // namespace kest::testing
