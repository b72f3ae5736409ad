// Internal: the one sink for system-log messages.
//
// Messages go to the platform's system log (syslog on the appliance, a file
// under /sim in the simulation). Tests may switch on an in-memory capture,
// which then receives every message instead.
#pragma once

#include <string>
#include <vector>

#include "sdk/support/error.hpp"

void kest_syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

namespace kest::log {

struct Entry {
    int priority;
    std::string text;
};

void capture(bool enabled);
const std::vector<Entry> &captured();
void clear_captured();
// True when some captured message contains `fragment`.
bool captured_contains(const std::string &fragment);

}  // namespace kest::log
