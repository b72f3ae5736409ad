// kest-eventlog: shows what the appliance's event log files hold, one event a
// line, oldest first and newest last.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/support/raii.hpp"
#include "tools/kest-eventlog/event_log_reader.hpp"

using kest::eventlog_tool::LogContents;
using kest::eventlog_tool::LogEvent;
using kest::eventlog_tool::read_event_log;

namespace {

// main keeps the highest status over all files, so a damaged file (3) outranks one that cannot be
// read (1) in the final exit status; a usage error (2) is returned at once, before any file is
// read.
constexpr int kNotReadable = 1;
constexpr int kUsageError = 2;
constexpr int kDamaged = 3;

const char *const kHelp = R"(kest-eventlog: show the events of event log files

  kest-eventlog [--utc] FILE...

Prints the events of each FILE (for example /var/log/kestsys.log or
/var/log/kestconn.log) as a table, oldest first and newest last: the time
(local, or UTC with --utc), the level (the number the logging program gave;
the log files name no levels), the event code, the program and the
user that logged it, and the four arguments in double quotes (bytes that are
not printable shown as \xNN).

Exit status: 0 shown; 1 a file cannot be read or is no event log; 2 usage;
3 a file is damaged (the events before the damage are shown).
)";

// An argument in double quotes, with quotes, backslashes and bytes that are
// not printable escaped, so that every event stays on its line.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);  // UTF-8 passes through
        }
    }
    return out + "\"";
}

// A name for a column: printable, or escaped like an argument without quotes.
std::string plain(const std::string &text) {
    // Reuses quoted's escaping and then drops the surrounding quotes, so quotes inside a name stay
    // backslash-escaped; an empty name becomes "-" so that the column is never blank.
    std::string out = quoted(text);
    out = out.substr(1, out.size() - 2);
    return out.empty() ? "-" : out;
}

std::string format_time(uint32_t seconds, bool utc) {
    time_t when = static_cast<time_t>(seconds);
    struct tm parts {};
    // A time the C library cannot break down is shown as its raw second count rather than dropping
    // the event.
    if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return std::to_string(seconds);
    char text[32];
    ::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// All rows, the heading row among them, are built before printing so that each column's width can
// be taken over every cell. Time, program and user are left-aligned, the level is right-aligned,
// and the arguments come last without padding.
void print_table(const std::vector<LogEvent> &events, bool utc) {
    struct Row {
        std::string time, level, code, program, user, arguments;
    };
    std::vector<Row> rows;
    rows.push_back({"TIME", "LEVEL", "EVENT", "PROGRAM", "USER", "ARGUMENTS"});
    for (const LogEvent &event : events) {
        char code[16];
        // The code is always ten characters, e.g. 42 gives 0x0000002A, which fits the 16-byte
        // buffer with its NUL.
        std::snprintf(code, sizeof code, "0x%08X", event.code);
        std::string arguments;
        // All four arguments are always printed, empty ones as "", joined by single spaces.
        for (const std::string &argument : event.args) arguments += (arguments.empty() ? "" : " ") + quoted(argument);
        rows.push_back({format_time(event.time, utc), std::to_string(event.level), code, plain(event.program),
                        plain(event.user), arguments});
    }
    // Only the first five columns are measured; the arguments column is last and needs no padding.
    size_t widths[5] = {};
    for (const Row &row : rows) {
        const std::string *cells[5] = {&row.time, &row.level, &row.code, &row.program, &row.user};
        for (int i = 0; i < 5; ++i) widths[i] = std::max(widths[i], cells[i]->size());
    }
    for (const Row &row : rows) {
        std::printf("%-*s  %*s  %-*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), row.time.c_str(),
                    static_cast<int>(widths[1]), row.level.c_str(), static_cast<int>(widths[2]), row.code.c_str(),
                    static_cast<int>(widths[3]), row.program.c_str(), static_cast<int>(widths[4]), row.user.c_str(),
                    row.arguments.c_str());
    }
}

// The file is read in 64 KiB chunks until read returns 0. It returns false if open fails or read
// returns -1, leaving errno for the caller's strerror.
bool read_whole_file(const char *path, std::string &content) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(got));
    return got == 0;
}

// Shows one file; its exit status.
int show(const char *path, bool utc) {
    std::string content;
    if (!read_whole_file(path, content)) {
        std::fprintf(stderr, "kest-eventlog: %s: cannot read: %s\n", path, std::strerror(errno));
        return kNotReadable;
    }
    LogContents log = read_event_log(content);
    if (log.status == LogContents::Status::not_a_log) {
        std::fprintf(stderr, "kest-eventlog: %s: not an event log (%s)\n", path, log.problem.c_str());
        return kNotReadable;
    }
    // The table, with its heading row, is printed even for a damaged log, so the events read
    // before the damage are shown before the error on standard error.
    print_table(log.events, utc);
    if (log.status == LogContents::Status::damaged) {
        std::fprintf(stderr, "kest-eventlog: %s: damaged at offset %u: %s; later events are not shown\n", path,
                     log.damaged_at, log.problem.c_str());
        return kDamaged;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool utc = false;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--utc") == 0) {
            utc = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            // After "--" every remaining word is a file, even one that begins with '-'.
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "kest-eventlog: unknown option %s (see --help)\n", argv[i]);
            return kUsageError;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs("usage: kest-eventlog [--utc] FILE... (see --help)\n", stderr);
        return kUsageError;
    }
    int status = 0;
    for (const char *file : files) {
        // With several files, each table gets a "==> name <==" heading, with a blank line before
        // every heading except the first.
        if (files.size() > 1) std::printf("%s==> %s <==\n", file == files.front() ? "" : "\n", file);
        // Standard output is flushed before show runs, so what is already printed comes out ahead
        // of any message show writes to standard error.
        std::fflush(stdout);
        status = std::max(status, show(file, utc));
    }
    return status;
}
