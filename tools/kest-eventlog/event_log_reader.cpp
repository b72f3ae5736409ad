#include "tools/kest-eventlog/event_log_reader.hpp"

#include "sdk/support/byte_order.hpp"

namespace kest::eventlog_tool {

namespace {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kRecordHeaderSize = 24;

uint32_t be16(const std::string &bytes, uint32_t at) {
    return kest::load_be16(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
}

uint32_t be32(const std::string &bytes, uint32_t at) {
    return kest::load_be32(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
}

LogContents &damaged(LogContents &log, uint32_t at, std::string problem) {
    log.status = LogContents::Status::damaged;
    log.damaged_at = at;
    log.problem = std::move(problem);
    return log;
}

// The record at `at`, which the caller found to lie within the file.
LogEvent decode(const std::string &bytes, uint32_t at, bool &lengths_add_up) {
    LogEvent event;
    event.offset = at;
    event.level = be16(bytes, at + 2);
    event.time = be32(bytes, at + 4);
    event.code = be32(bytes, at + 12);
    const uint32_t lengths[6] = {be16(bytes, at + 8),  be16(bytes, at + 10), be16(bytes, at + 16),
                                 be16(bytes, at + 18), be16(bytes, at + 20), be16(bytes, at + 22)};
    std::string *texts[6] = {&event.program, &event.user, &event.args[0], &event.args[1], &event.args[2], &event.args[3]};
    uint32_t text = at + kRecordHeaderSize;
    for (int i = 0; i < 6; ++i) {
        if (text + lengths[i] > at + be16(bytes, at)) break;
        *texts[i] = bytes.substr(text, lengths[i]);
        text += lengths[i];
    }
    lengths_add_up = text == at + be16(bytes, at);
    return event;
}

}  // namespace

LogContents read_event_log(const std::string &bytes) {
    LogContents log;
    // The library writes the header with the first event: a log file is
    // never empty, and an empty file is a log that was lost.
    if (bytes.empty()) {
        log.status = LogContents::Status::not_a_log;
        log.problem = "the file is empty";
        return log;
    }
    if (bytes.size() < kHeaderSize || bytes.compare(0, 4, "KEST") != 0) {
        log.status = LogContents::Status::not_a_log;
        log.problem = "no event log header";
        return log;
    }
    log.start = be32(bytes, 8);
    log.end = be32(bytes, 12);
    const uint64_t size = bytes.size();
    if (log.start < kHeaderSize || log.end < kHeaderSize || log.start > size || log.end > size)
        return damaged(log, 8, "start or end outside the file");

    // Records run from start to end; when start lies past end they run up to
    // the wrap marker (a zero length) and go on from offset 16.
    uint32_t position = log.start;
    bool wrapped = log.start > log.end;
    while (wrapped || position != log.end) {
        if (!wrapped && position > log.end) return damaged(log, position, "a record runs past the end");
        if (position + uint64_t{2} > size) return damaged(log, position, "a record begins outside the file");
        uint32_t length = be16(bytes, position);
        if (length == 0 && wrapped) {
            wrapped = false;
            position = kHeaderSize;
            continue;
        }
        if (length < kRecordHeaderSize || position + uint64_t{length} > size)
            return damaged(log, position, "impossible record length " + std::to_string(length));
        bool lengths_add_up = false;
        LogEvent event = decode(bytes, position, lengths_add_up);
        if (!lengths_add_up) return damaged(log, position, "text lengths do not match the record length");
        log.events.push_back(std::move(event));
        position += length;
    }
    return log;
}

}  // namespace kest::eventlog_tool
