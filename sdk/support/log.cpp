#include "sdk/support/log.hpp"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.hpp"

namespace {

bool capturing = false;

std::vector<kest::log::Entry> &capture_buffer() {
    static std::vector<kest::log::Entry> entries;
    return entries;
}

}  // namespace

void kest_syslog(int priority, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (capturing)
        capture_buffer().push_back({priority, text});
    else
        kest::platform::system_log(priority, text);
}

namespace kest::log {

void capture(bool enabled) { capturing = enabled; }

const std::vector<Entry> &captured() { return capture_buffer(); }

void clear_captured() { capture_buffer().clear(); }

bool captured_contains(const std::string &fragment) {
    for (const Entry &entry : capture_buffer())
        if (entry.text.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace kest::log
