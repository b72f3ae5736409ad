// Reading an event log file for display: the live records, oldest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::eventlog_tool {

struct LogEvent {
    uint32_t offset = 0;
    uint32_t level = 0;
    uint32_t time = 0;
    uint32_t code = 0;
    std::string program;
    std::string user;
    std::string args[4];
};

struct LogContents {
    enum class Status {
        ok,
        not_a_log,  // no header (an empty file among them)
        damaged,    // the records stop making sense at `damaged_at`
    };
    Status status = Status::ok;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t damaged_at = 0;
    std::string problem;
    std::vector<LogEvent> events;  // oldest first, as far as they could be read
};

// Decodes the bytes of a whole log file.
LogContents read_event_log(const std::string &bytes);

}  // namespace kest::eventlog_tool
