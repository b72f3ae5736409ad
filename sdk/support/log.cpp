#include "sdk/support/log.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"
#include "sdk/support/errno_text.hpp"

namespace {

bool capturing = false;

std::vector<kest::log::Entry> &capture_buffer() {
    static std::vector<kest::log::Entry> entries;
    return entries;
}

// The format with every %m spelled out as errno_text of `error`: the C
// library's own %m knows no text for the kernel-internal codes a driver
// can let through.
std::string spell_out_errno(const char *format, int error) {
    std::string spelled;
    for (const char *at = format; *at; ++at) {
        if (at[0] == '%' && at[1] == '%') {
            spelled += "%%";
            ++at;
        } else if (at[0] == '%' && at[1] == 'm') {
            for (char c : kest::errno_text(error)) spelled += c == '%' ? std::string("%%") : std::string(1, c);
            ++at;
        } else {
            spelled += *at;
        }
    }
    return spelled;
}

}  // namespace

void kest_syslog(int priority, const char *format, ...) {
    // Logging leaves errno as the failure being logged left it.
    const int error = errno;
    char text[2048];
    va_list args;
    va_start(args, format);
    const std::string spelled = std::strstr(format, "%m") ? spell_out_errno(format, error) : std::string();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, spelled.empty() ? format : spelled.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    if (capturing)
        capture_buffer().push_back({priority, text});
    else
        kest::platform::system_log(priority, text);
    errno = error;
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
