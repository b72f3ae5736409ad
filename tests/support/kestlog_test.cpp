/*
 * Tests the event log writer against an independent reader of its on-disk ring format. A file
 * opens with a 16-byte header: the magic KEST, four reserved zero bytes, and the big-endian start
 * and end offsets of the live records. Each record holds a 2-byte length, a level, a time, a code
 * and six text lengths in its first 24 bytes, then the texts; a zero length marks where the ring
 * wraps back to offset 16. Tests write through KESTLogEvent or KESTLogWrite, parse the file with
 * read_log and compare the sequence numbers embedded in each record's first argument. The last
 * tests install kest::eventlog::write_hook in forked children to stop a writer at each of its
 * writes.
 */
#include <errno.h>
#include <kest/error.h>
#include <kest/eventlog.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/kestlog.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// The default file of log class 3, used by most tests.
const char *const kConnLog = "/var/log/kestconn.log";

// The configuration the library writes when none exists, byte for byte: each class's file and its
// size maximum, tab-separated, values quoted; write_conf_size starts from it.
const char *const kDefaultConf =
    "syslogfile\t=\t\"/var/log/kestsys.log\"\n"
    "syslogfilesize_MAX\t=\t\"65536\"\n"
    "manlogfile\t=\t\"/var/log/kestman1.log\"\n"
    "manlogfilesize_MAX\t=\t\"65536\"\n"
    "connlogfile\t=\t\"/var/log/kestconn.log\"\n"
    "connlogfilesize_MAX\t=\t\"65536\"\n"
    "bkplogfile\t=\t\"/var/log/kestbackup.log\"\n"
    "bkplogfilesize_MAX\t=\t\"65536\"\n"
    "copylogfile\t=\t\"/var/log/kestcopy.log\"\n"
    "copylogfilesize_MAX\t=\t\"65536\"\n"
    "netbkplogfile\t=\t\"/var/log/kestnetbkp.log\"\n"
    "netbkplogfilesize_MAX\t=\t\"65536\"\n"
    "surlogfile\t=\t\"/var/log/kestsur.log\"\n"
    "surlogfilesize_MAX\t=\t\"65536\"\n";

// ---- A reader of the log file format, written from the format alone ----

struct Event {
    // Byte position of the record in the file, and its total length including the 24 fixed bytes.
    uint32_t offset = 0;
    uint32_t length = 0;
    // Only the low 16 bits of the level passed in are stored.
    uint32_t level = 0;
    uint32_t time = 0;
    uint32_t code = 0;
    std::string program;
    std::string user;
    std::string args[4];
};

struct LogFile {
    // Header offsets: the oldest live record, and the byte just past the newest one.
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<Event> events;  // oldest first
};

// Reads `width` bytes at `at` as a big-endian number, e.g. bytes 00 00 00 10 give 16; the caller
// keeps the range inside the string.
uint32_t be(const std::string &bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Reads every live record, or says why the file cannot be read.
std::optional<LogFile> read_log(const std::string &path, std::string &problem) {
    const std::string bytes = read_file(path);
    LogFile log;
    // A file just created, before its header was written, holds no event.
    if (bytes.empty()) return log;
    // Fewer than 16 bytes cannot hold the header, and anything not starting with KEST is not a
    // log.
    if (bytes.size() < 16 || bytes.compare(0, 4, "KEST") != 0) {
        problem = "no header";
        return std::nullopt;
    }
    log.start = be(bytes, 8, 4);
    log.end = be(bytes, 12, 4);
    // Both offsets must lie at or after the header and no further than the file size; end may
    // equal the size.
    if (log.start < 16 || log.end < 16 || log.start > bytes.size() || log.end > bytes.size()) {
        problem = "start or end outside the file";
        return std::nullopt;
    }
    uint32_t position = log.start;
    // start > end means records run from start up to a zero-length wrap marker, then from 16 up to
    // end; start equal to end reads as empty.
    bool wrapped = log.start > log.end;
    while (wrapped || position != log.end) {
        // With no wrap pending, stepping past end means the record lengths do not land exactly on
        // end.
        if (!wrapped && position > log.end) {
            problem = "records run past end";
            return std::nullopt;
        }
        // The length field itself must fit, e.g. position 1023 of a 1024-byte file fails.
        if (position + 2 > bytes.size()) {
            problem = "record length outside the file at " + std::to_string(position);
            return std::nullopt;
        }
        uint32_t length = be(bytes, position, 2);
        // A zero length while wrapped is the marker: reading resumes at 16 and must then stop
        // exactly at end; a zero length elsewhere fails the check below.
        if (length == 0 && wrapped) {
            wrapped = false;
            position = 16;
            continue;
        }
        if (length < 24 || position + length > bytes.size()) {
            problem = "bad record length " + std::to_string(length) + " at " + std::to_string(position);
            return std::nullopt;
        }
        Event event;
        event.offset = position;
        event.length = length;
        event.level = be(bytes, position + 2, 2);
        event.time = be(bytes, position + 4, 4);
        event.code = be(bytes, position + 12, 4);
        // Program and user lengths sit before the code, the four argument lengths after it.
        const uint32_t text_lengths[6] = {be(bytes, position + 8, 2),  be(bytes, position + 10, 2),
                                          be(bytes, position + 16, 2), be(bytes, position + 18, 2),
                                          be(bytes, position + 20, 2), be(bytes, position + 22, 2)};
        uint32_t text = position + 24;
        std::string *fields[6] = {&event.program, &event.user, &event.args[0],
                                  &event.args[1], &event.args[2], &event.args[3]};
        for (int i = 0; i < 6; ++i) {
            *fields[i] = bytes.substr(text, text_lengths[i]);
            text += text_lengths[i];
        }
        // The texts must fill the record exactly, e.g. 10 bytes of text in a 34-byte record.
        if (text != position + length) {
            problem = "text lengths do not add up at " + std::to_string(position);
            return std::nullopt;
        }
        log.events.push_back(event);
        position += length;
        // A valid file cannot hold more than one record per 24 bytes, so more means the offsets
        // cycle.
        if (log.events.size() > bytes.size() / 24) {
            problem = "records loop";
            return std::nullopt;
        }
    }
    return log;
}

// A failure is recorded, but an empty log is returned so the test can go on.
LogFile read_log_or_fail(const std::string &path) {
    std::string problem;
    std::optional<LogFile> log = read_log(path, problem);
    EXPECT_TRUE(log.has_value()) << path << ": " << problem;
    return log.value_or(LogFile{});
}

// ---- Helpers ----

std::string program_name() { return program_invocation_short_name; }

// Sets or unsets USERNAME for a scope, and on destruction restores the earlier value or its
// absence.
class ScopedUserName {
public:
    explicit ScopedUserName(const char *value) {
        if (const char *old = std::getenv("USERNAME")) saved_ = old;
        if (value)
            setenv("USERNAME", value, 1);
        else
            unsetenv("USERNAME");
    }
    ~ScopedUserName() {
        if (saved_)
            setenv("USERNAME", saved_->c_str(), 1);
        else
            unsetenv("USERNAME");
    }

private:
    std::optional<std::string> saved_;
};

// Event texts that carry the event's number, `size` bytes long.
std::string numbered(int number, size_t size) {
    // The text is padded with x to `size` bytes; a smaller size keeps the prefix whole, e.g.
    // numbered(12, 2) is "e12:".
    std::string text = "e" + std::to_string(number) + ":";
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

// Skips the leading e; atoi stops at the colon.
int number_of(const Event &event) { return std::atoi(event.args[0].c_str() + 1); }

std::vector<int> numbers_of(const LogFile &log) {
    std::vector<int> numbers;
    for (const Event &event : log.events) numbers.push_back(number_of(event));
    return numbers;
}

// The numbers first..last.
std::vector<int> run_of(int first, int last) {
    // Empty when first is greater than last.
    std::vector<int> numbers;
    for (int number = first; number <= last; ++number) numbers.push_back(number);
    return numbers;
}

// Starting from the default each time means only this key differs; the format string matches the
// default layout.
void write_conf_size(const char *key, const char *value) {
    write_file(KEST_LOG_CONF_PATH, kDefaultConf);
    ASSERT_EQ(1, KLIBFileSetKeyValue(KEST_LOG_CONF_PATH, key, value, "%s\t=\t\"%s\"\n"));
}

class KestLogTest : public ApplianceTest {
protected:
    // Tests change both the cached maximum and the hook, so each test starts from 65536 and no
    // hook.
    void SetUp() override {
        ApplianceTest::SetUp();
        kest::eventlog::current_max = 65536;
        kest::eventlog::write_hook = nullptr;
    }
    void TearDown() override { kest::eventlog::write_hook = nullptr; }

    // Built with null before each test, so USERNAME is unset and the name comes from the effective
    // user.
    ScopedUserName no_username_{nullptr};
};

// ---- Events, records and the configuration ----

TEST_F(KestLogTest, FirstEventCreatesConfigurationAndLogWithItsArguments) {
    // No configuration exists at the start, so the first event must write the default one.
    ASSERT_FALSE(file_exists(KEST_LOG_CONF_PATH));
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(0, KESTLogEvent(3, 0x12345, 0x11300002u, "a", nullptr, "", "xyz"));
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    EXPECT_EQ(kDefaultConf, read_file(KEST_LOG_CONF_PATH));

    const std::string bytes = read_file(kConnLog);
    // 24 fixed bytes, the program name, "admin" (5), then the arguments: a null one is stored as
    // zero bytes, an empty string as one space.
    const uint32_t length = 24 + program_name().size() + 5 + 1 + 0 + 1 + 3;
    ASSERT_EQ(16 + length, bytes.size());
    EXPECT_EQ("KEST", bytes.substr(0, 4));
    EXPECT_EQ(std::string(4, '\0'), bytes.substr(4, 4)) << "reserved";
    EXPECT_EQ(16u, be(bytes, 8, 4));
    EXPECT_EQ(16 + length, be(bytes, 12, 4));
    EXPECT_EQ(length, be(bytes, 16, 2));
    EXPECT_EQ(0x2345u, be(bytes, 18, 2)) << "the level's low 16 bits";
    EXPECT_EQ(0x11300002u, be(bytes, 28, 4));
    // The four argument lengths follow the code: 1, 0, 1 and 3.
    EXPECT_EQ(1u, be(bytes, 32, 2));
    EXPECT_EQ(0u, be(bytes, 34, 2));
    EXPECT_EQ(1u, be(bytes, 36, 2));
    EXPECT_EQ(3u, be(bytes, 38, 2));
    EXPECT_EQ(program_name() + "admin" + "a" + " " + "xyz", bytes.substr(40));

    LogFile log = read_log_or_fail(kConnLog);
    ASSERT_EQ(1u, log.events.size());
    const Event &event = log.events[0];
    EXPECT_GE(event.time, before);
    EXPECT_LE(event.time, after);
    EXPECT_EQ(program_name(), event.program);
    EXPECT_EQ("admin", event.user) << "root is recorded as admin";
    EXPECT_EQ("a", event.args[0]);
    EXPECT_EQ("", event.args[1]);
    EXPECT_EQ(" ", event.args[2]);
    EXPECT_EQ("xyz", event.args[3]);

    struct stat status {};
    ASSERT_EQ(0, stat(kConnLog, &status));
    // A new log is created with mode 0600.
    EXPECT_EQ(0600u, status.st_mode & 07777);
}

TEST_F(KestLogTest, EveryClassWritesItsOwnFileAndFourZeroNineAreRefused) {
    struct Case {
        int log_class;
        const char *file;
    };
    // Classes 1 and 2 share the system log, and class 4 is absent because it is refused below.
    const Case cases[] = {{1, "/var/log/kestsys.log"},    {2, "/var/log/kestsys.log"},   {3, kConnLog},
                          {5, "/var/log/kestbackup.log"}, {6, "/var/log/kestcopy.log"}, {7, "/var/log/kestnetbkp.log"},
                          {8, "/var/log/kestsur.log"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log_class);
        ASSERT_EQ(0, KESTLogEvent(c.log_class, 1, static_cast<unsigned>(c.log_class), numbered(c.log_class, 4).c_str(),
                                  nullptr, nullptr, nullptr));
        LogFile log = read_log_or_fail(c.file);
        ASSERT_FALSE(log.events.empty());
        EXPECT_EQ(static_cast<uint32_t>(c.log_class), log.events.back().code);
    }
    EXPECT_EQ(2u, read_log_or_fail("/var/log/kestsys.log").events.size()) << "classes 1 and 2 share the system log";

    // A file named in the configuration is used instead of the default.
    write_file(KEST_LOG_CONF_PATH, "bkplogfile=\"/var/log/other.log\"\n");
    ASSERT_EQ(0, KESTLogEvent(5, 1, 55, "moved", nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, read_log_or_fail("/var/log/other.log").events.size());

    const std::string logs_before = read_file("/var/log/kestconn.log") + read_file("/var/log/kestsys.log");
    // Class 4 is refused like 0, 9 and -1, but without the "logclass error!" message.
    for (int refused : {0, 9, -1, 4}) {
        SCOPED_TRACE(refused);
        kest::log::clear_captured();
        EXPECT_EQ(-1, KESTLogEvent(refused, 1, 1, "x", nullptr, nullptr, nullptr));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_EQ(refused != 4, kest::log::captured_contains("logclass error!"));
    }
    // No refused call wrote to any log, and the manager log named in the configuration was never
    // created.
    EXPECT_EQ(logs_before, read_file("/var/log/kestconn.log") + read_file("/var/log/kestsys.log"));
    EXPECT_FALSE(file_exists("/var/log/kestman1.log"));
}

TEST_F(KestLogTest, UserNameComesFromUsernameOrTheEffectiveUser) {
    struct Case {
        const char *name;
        const char *username;  // null: unset
        const char *passwd;    // null: as laid out (root is uid 0)
        std::string recorded;
    };
    const std::string long_name(300, 'u');
    // Root, by either route, is recorded as admin; another uid 0 account is recorded under its own
    // name; with no uid 0 entry the name is empty; a long USERNAME is cut to 255 bytes.
    const Case cases[] = {
        {"root", nullptr, nullptr, "admin"},
        {"USERNAME", "alice", nullptr, "alice"},
        {"USERNAME root", "root", nullptr, "admin"},
        {"USERNAME cut to 255 bytes", long_name.c_str(), nullptr, std::string(255, 'u')},
        {"another name for uid 0", nullptr, "operator:x:0:0::/:/bin/sh\n", "operator"},
        {"no account", nullptr, "nobody:x:65534:65534::/:/bin/sh\n", ""},
    };
    ASSERT_EQ(0u, geteuid()) << "the sandbox runs the tests as uid 0";
    const std::string passwd = read_file("/etc/passwd");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedUserName username(c.username);
        // Each case replaces /etc/passwd, so the lookup for uid 0 sees only that case's entries;
        // the original file is restored after the loop.
        write_file("/etc/passwd", c.passwd ? c.passwd : passwd);
        ASSERT_EQ(0, KESTLogWrite(kConnLog, 1, 2, "a", "b", "c", "d"));
        EXPECT_EQ(c.recorded, read_log_or_fail(kConnLog).events.back().user);
    }
    write_file("/etc/passwd", passwd);
}

TEST_F(KestLogTest, RecordsTooLongForTheLengthFieldOrTheRingAreRefusedWhole) {
    ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(0, 10).c_str(), nullptr, nullptr, nullptr));
    const std::string before = read_file(kConnLog);

    // The length field holds 65535 at most.
    const std::string half(33000, 'h');
    // Two 33000-byte arguments push the record past the 65535 the length field can hold.
    EXPECT_EQ(-1, KESTLogEvent(3, 1, 2, half.c_str(), half.c_str(), nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(before, read_file(kConnLog));

    // Within the field but larger than the ring: no old record is dropped for it.
    write_conf_size("connlogfilesize_MAX", "1024");
    // One byte too long: the ring's 1024 bytes minus the 16-byte header and 2 for a wrap marker
    // leave 1006 for a record, and this argument makes the record 1007 bytes.
    const std::string large(1024 - 18 - 24 - program_name().size() - 5 + 1, 'l');
    EXPECT_EQ(-1, KESTLogEvent(3, 1, 3, large.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(before, read_file(kConnLog));
    // One byte less fills the ring exactly.
    ASSERT_EQ(0, KESTLogEvent(3, 1, 4, large.substr(1).c_str(), nullptr, nullptr, nullptr));
    LogFile log = read_log_or_fail(kConnLog);
    ASSERT_EQ(1u, log.events.size());
    EXPECT_EQ(4u, log.events[0].code);
    // The record needed the whole ring, so the earlier record went and the ring restarted at 16.
    EXPECT_EQ(16u, log.events[0].offset);

    // KESTLogWrite, unlike KESTLogEvent, refuses a null argument.
    EXPECT_EQ(-1, KESTLogWrite(kConnLog, 1, 1, "a", nullptr, "c", "d"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

// ---- The ring ----

TEST_F(KestLogTest, FillingPastTheSizeWrapsAndKeepsTheNewestRecords) {
    write_conf_size("connlogfilesize_MAX", "1024");
    // 24 fixed bytes, the program name and "admin"; the three null arguments add nothing.
    const uint32_t fixed = 24 + program_name().size() + 5;
    // Equal records until the next no longer fits below the maximum.
    const uint32_t length = fixed + 60;
    int written = 0;
    // Writes while one more record and a 2-byte marker fit; e.g. with 99-byte records, ten are
    // written, since 16 + 10 * 99 + 2 = 1008 fits and an eleventh would not.
    while (16 + (written + 1) * length + 2 <= 1024) {
        ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(written, 60).c_str(), nullptr, nullptr, nullptr));
        ++written;
    }
    const uint32_t old_end = 16 + written * length;
    ASSERT_EQ(old_end, read_log_or_fail(kConnLog).end);

    // The record no longer fits at the end, so a marker goes at old_end and the record at 16; it
    // ends exactly where record 1 starts, and keeping record 1 would make start equal end, which
    // reads as empty.
    ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(written, 60).c_str(), nullptr, nullptr, nullptr));
    const std::string bytes = read_file(kConnLog);
    EXPECT_EQ(std::string(2, '\0'), bytes.substr(old_end, 2)) << "wrap marker";
    // More than one record's length had to be freed: the two oldest go.
    EXPECT_EQ(16 + 2 * length, be(bytes, 8, 4)) << "start at the first survivor";
    EXPECT_EQ(16 + length, be(bytes, 12, 4));
    EXPECT_EQ(run_of(2, written), numbers_of(read_log_or_fail(kConnLog)));

    // Many more events of assorted sizes: always the newest events, never
    // beyond the maximum, never wasting more than a record's room.
    uint32_t seed = 7;
    for (int number = written + 1; number < written + 300; ++number) {
        // A fixed-seed linear congruential generator, so the sizes, from 1 to 400 bytes, repeat on
        // every run.
        seed = seed * 1103515245u + 12345u;
        const size_t size = 1 + (seed >> 16) % 400;
        SCOPED_TRACE(number);
        ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(number, size).c_str(), nullptr, nullptr, nullptr));
        LogFile log = read_log_or_fail(kConnLog);
        ASSERT_FALSE(log.events.empty());
        const int oldest = number_of(log.events.front());
        ASSERT_EQ(run_of(oldest, number), numbers_of(log));
        uint32_t live = 0;
        for (const Event &event : log.events) live += event.length;
        // Live bytes plus room for two of the largest records and a marker must exceed the
        // 1008-byte data area.
        EXPECT_GT(live + 2 * (fixed + 400) + 2, 1024u - 16) << "too much dropped";
        EXPECT_LE(read_file(kConnLog).size(), 1024u);
    }
}

TEST_F(KestLogTest, LoweringTheSizeKeyCompactsTheFile) {
    for (int number = 0; number < 40; ++number)
        ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(number, 20 + number * 7).c_str(), nullptr, nullptr, nullptr));
    const LogFile before = read_log_or_fail(kConnLog);
    const size_t size = read_file(kConnLog).size();
    ASSERT_GT(size, 4096u);

    // The next event finds the file larger than the new maximum: the oldest
    // records totalling at least the excess go (five here, with room left for
    // the new event), the rest move to offset 16.
    uint32_t five = 0;
    for (int i = 0; i < 5; ++i) five += before.events[i].length;
    // The excess is the five oldest records minus 70 bytes; record 4 is at least 77 bytes long (24
    // + 5 + 48), so four records fall short and the fifth is needed.
    const size_t max = size - (five - 70);
    write_conf_size("connlogfilesize_MAX", std::to_string(max).c_str());
    ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(40, 20).c_str(), nullptr, nullptr, nullptr));

    LogFile after = read_log_or_fail(kConnLog);
    EXPECT_EQ(16u, after.start);
    EXPECT_EQ(run_of(5, 40), numbers_of(after));
    ASSERT_FALSE(after.events.empty());
    EXPECT_EQ(16u, after.events[0].offset);
    // The matching time shows the survivors were moved, not rewritten.
    EXPECT_EQ(before.events[5].time, after.events[0].time);
    EXPECT_LE(read_file(kConnLog).size(), max);
    // The temporary copy is named after the log, the process id and -0.
    EXPECT_FALSE(file_exists(std::string(kConnLog) + std::to_string(getpid()) + "-0")) << "temporary file removed";
}

TEST_F(KestLogTest, CompactingAWrappedFileKeepsOrderAndLongRecords) {
    // A 2048-byte ring, set directly rather than through the configuration.
    kest::eventlog::current_max = 2048;
    for (int number = 0; number < 30; ++number) {
        // Every third record is longer than 255 bytes.
        const size_t size = number % 3 == 0 ? 300 : 40;
        ASSERT_EQ(0, KESTLogWrite(kConnLog, 1, 1, numbered(number, size).c_str(), "", "", ""));
    }
    const LogFile before = read_log_or_fail(kConnLog);
    ASSERT_GT(before.start, before.end) << "wrapped";

    struct Case {
        int excess;
        size_t dropped;  // oldest records
    };
    const uint32_t first = before.events[0].length;
    // An excess of 0 drops nothing, 1 byte or exactly the first record's length drops one, one
    // byte more drops two, and 1 MiB drops all.
    const Case cases[] = {{0, 0}, {1, 1}, {static_cast<int>(first), 1}, {static_cast<int>(first) + 1, 2}, {1 << 20, 99}};
    const std::string original = read_file(kConnLog);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.excess);
        write_file(kConnLog, original);
        ASSERT_EQ(0, KESTLogShrink(c.excess, kConnLog));
        LogFile after = read_log_or_fail(kConnLog);
        const size_t kept = before.events.size() - std::min(c.dropped, before.events.size());
        ASSERT_EQ(kept, after.events.size());
        EXPECT_EQ(16u, after.start);
        // After compaction the records lie contiguously from 16, so end equals the file size.
        EXPECT_EQ(16u + read_file(kConnLog).size() - 16, after.end);
        for (size_t i = 0; i < kept; ++i) {
            const Event &old_event = before.events[before.events.size() - kept + i];
            EXPECT_EQ(old_event.args[0], after.events[i].args[0]);
            EXPECT_EQ(old_event.time, after.events[i].time);
        }
        struct stat status {};
        ASSERT_EQ(0, stat(kConnLog, &status));
        EXPECT_EQ(0600u, status.st_mode & 07777);
    }

    EXPECT_EQ(-1, KESTLogShrink(1, "/var/log/missing.log"));
    EXPECT_EQ(ERR_KLIB_NO_FILE, KLIBErrGet());
    // Class 4 has no file and class 5's file does not exist; both return 0, and the missing file
    // is logged.
    EXPECT_EQ(0, KESTLogChangeSize(1, 4)) << "a class without a file";
    EXPECT_EQ(0, KESTLogChangeSize(1, 5)) << "a missing file";
    EXPECT_TRUE(kest::log::captured_contains("KESTLogChangeSize : logfile /var/log/kestbackup.log not existed"));
}

TEST_F(KestLogTest, DamagedHeadersStartAnEmptyLog) {
    struct Case {
        const char *name;
        std::string content;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"magic only", "KEST"},
        {"foreign file", "some text that is not an event log at all\n"},
        {"start beyond the file", std::string("KEST\0\0\0\0\0\0\x10\0\0\0\0\x10", 16)},
        {"end before the data", std::string("KEST\0\0\0\0\0\0\0\x10\0\0\0\x04", 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each damaged file is replaced by a new header and the one new record at offset 16.
        write_file(kConnLog, c.content);
        ASSERT_EQ(0, KESTLogWrite(kConnLog, 1, 1, "a", "b", "c", "d"));
        LogFile log = read_log_or_fail(kConnLog);
        ASSERT_EQ(1u, log.events.size());
        EXPECT_EQ(16u, log.events[0].offset);
    }
}

TEST_F(KestLogTest, ConfigurationValuesThatAreNoSizeUseTheBuiltInDefault) {
    // 65536 from the built-in default would keep all of these records.
    for (const char *value : {"abc", "0", "-5", "12345678901"}) {
        SCOPED_TRACE(value);
        write_conf_size("connlogfilesize_MAX", "1024");
        for (int number = 0; number < 10; ++number)
            ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(number, 40).c_str(), nullptr, nullptr, nullptr));
        write_conf_size("connlogfilesize_MAX", value);
        const size_t before = read_log_or_fail(kConnLog).events.size();
        ASSERT_EQ(0, KESTLogEvent(3, 1, 1, numbered(10, 40).c_str(), nullptr, nullptr, nullptr));
        EXPECT_EQ(before + 1, read_log_or_fail(kConnLog).events.size());
        EXPECT_EQ(65536, kest::eventlog::current_max);
        // The next value starts from a new log.
        unlink(kConnLog);
    }
}

// ---- Writers killed midway ----

// The write the child is stopped at, and whether half of it lands first.
int kill_at_write = 0;
bool kill_after_half = false;
int writes_seen = 0;

// Counts writes; at write number kill_at_write it optionally lands the first half of a large
// write, then kills the process before the library's own write.
void kill_hook(int fd, off_t offset, const void *data, size_t count) {
    if (++writes_seen < kill_at_write) return;
    // A kill cannot cut a small write short; a record's write it can.
    if (kill_after_half && count > 16) {
        ssize_t ignored = pwrite(fd, data, count / 2, offset);
        (void)ignored;
    }
    raise(SIGKILL);
}

// Runs `operation` in a child stopped at its write number `point`: true when
// it was killed there, false when it finished first.
template <typename Operation>
bool run_killed_at(int point, bool half, Operation operation) {
    pid_t pid = fork();
    if (pid == 0) {
        kill_at_write = point;
        kill_after_half = half;
        writes_seen = 0;
        kest::eventlog::write_hook = kill_hook;
        // _exit leaves the child without running the parent's test teardown or exit handlers.
        _exit(operation() == 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    // A normal exit means the operation finished before reaching the point.
    if (WIFEXITED(status)) {
        EXPECT_EQ(0, WEXITSTATUS(status));
        return false;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return true;
}

// The writes of one run, as the write hook saw them.
struct WriteStep {
    off_t offset;
    size_t count;
    uint32_t value;  // the field written, for 4-byte writes
};
std::vector<WriteStep> recorded_steps;

void record_hook(int, off_t offset, const void *data, size_t count) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The value is decoded only for 4-byte writes, the header's offset fields.
    recorded_steps.push_back({offset, count, count == 4 ? be(std::string(bytes, bytes + 4), 0, 4) : 0});
}

TEST_F(KestLogTest, AWriterKilledAtAnyPointLeavesAReadableLog) {
    // Sizes that take every way through a 600-byte ring: appends, wraps from both layouts, freeing
    // in the older part, a second wrap marker, and the ring emptied for a large record.
    kest::eventlog::current_max = 600;
    // Sizes that take every way through a 600-byte ring: appends, wraps from
    // both layouts, freeing in the older part, a second wrap marker, and the
    // ring emptied for a large record.
    const size_t sizes[] = {9,   130, 31,  224, 100, 18,  58,  238, 434, 235,
                            241, 156, 433, 403, 395, 228, 148, 488, 26,  162};
    write_file(kConnLog, "");
    auto event = [&](int number) {
        return KESTLogWrite(kConnLog, 1, 1, numbered(number, sizes[number]).c_str(), "", "", "");
    };

    int killed_runs = 0, markers_total = 0, second_markers = 0, restarts = 0;
    for (int number = 0; number < static_cast<int>(std::size(sizes)); ++number) {
        SCOPED_TRACE("event " + std::to_string(number));
        const std::string before = read_file(kConnLog);
        const LogFile log_before = read_log_or_fail(kConnLog);
        const std::vector<int> numbers_before = numbers_of(log_before);

        // The uninterrupted run first, to learn its writes and its way
        // through the ring: wrap markers, the end stored as 16 after one
        // (the ring emptied and restarted).
        recorded_steps.clear();
        kest::eventlog::write_hook = record_hook;
        ASSERT_EQ(0, event(number));
        kest::eventlog::write_hook = nullptr;
        const std::vector<WriteStep> steps = recorded_steps;
        int markers = 0;
        for (const WriteStep &step : steps) {
            if (step.count == 2) ++markers;
            // A 4-byte write of 16 to the end field after a marker means the ring was emptied and
            // restarted.
            if (step.offset == 12 && step.count == 4 && step.value == 16 && markers > 0) ++restarts;
        }
        markers_total += markers;
        // A marker written while the old one still stands is the second.
        if (markers > 0 && log_before.start > log_before.end) ++second_markers;
        const std::string after = read_file(kConnLog);
        LogFile done = read_log_or_fail(kConnLog);
        ASSERT_FALSE(done.events.empty());
        EXPECT_EQ(run_of(number_of(done.events.front()), number), numbers_of(done));

        // Killed before each write, and within each record's write.
        for (size_t point = 1; point <= steps.size(); ++point) {
            for (bool half : {false, true}) {
                // Writes of 16 bytes or less are header fields or markers, which a kill cannot
                // split.
                if (half && steps[point - 1].count <= 16) continue;
                SCOPED_TRACE("killed at write " + std::to_string(point) + (half ? " after half of it" : ""));
                // Each killed run starts from the file as it was before this event.
                write_file(kConnLog, before);
                ASSERT_TRUE(run_killed_at(static_cast<int>(point), half, [&] { return event(number); }));
                ++killed_runs;
                // The file reads as the events before the write, some of the
                // oldest dropped, possibly with the new one.
                std::string problem;
                std::optional<LogFile> log = read_log(kConnLog, problem);
                ASSERT_TRUE(log.has_value()) << problem;
                std::vector<int> numbers = numbers_of(*log);
                if (!numbers.empty()) {
                    ASSERT_EQ(run_of(numbers.front(), numbers.back()), numbers);
                    // The newest event is the new one or the one before it, and the numbers run
                    // without gaps.
                    ASSERT_TRUE(numbers.back() == number || numbers.back() == number - 1);
                    if (!numbers_before.empty()) {
                        // Killing a writer never brings back events that had already been dropped.
                        ASSERT_GE(numbers.front(), numbers_before.front());
                    }
                }
                // The next writer goes on from there.
                ASSERT_EQ(0, event(number));
                LogFile next = read_log_or_fail(kConnLog);
                ASSERT_FALSE(next.events.empty());
                EXPECT_EQ(run_of(number_of(next.events.front()), number), numbers_of(next));
            }
        }
        // The next event builds on the result of the uninterrupted run.
        write_file(kConnLog, after);
    }
    EXPECT_GT(killed_runs, 60);
    EXPECT_GT(markers_total, 3) << "the sizes no longer make the ring wrap";
    EXPECT_GT(second_markers, 0) << "the sizes no longer reach the second wrap marker";
    EXPECT_GT(restarts, 1) << "the sizes no longer empty the ring";
}

TEST_F(KestLogTest, ACompactionKilledAtAnyPointLeavesTheOldLog) {
    for (int number = 0; number < 12; ++number)
        ASSERT_EQ(0, KESTLogWrite(kConnLog, 1, 1, numbered(number, 100).c_str(), "", "", ""));
    const std::string original = read_file(kConnLog);
    int killed = 0;
    for (int point = 1;; ++point) {
        SCOPED_TRACE(point);
        write_file(kConnLog, original);
        // Kills at write 1, 2 and onwards until the shrink finishes before the point; every killed
        // run must leave the original bytes.
        if (!run_killed_at(point, true, [] { return KESTLogShrink(500, kConnLog); })) break;
        ++killed;
        EXPECT_EQ(original, read_file(kConnLog));
    }
    EXPECT_GT(killed, 3);
    // The final, uninterrupted run removed the four oldest records, numbers 0 to 3, to cover the
    // 500-byte excess.
    EXPECT_EQ(run_of(4, 11), numbers_of(read_log_or_fail(kConnLog)));
}

}  // namespace
