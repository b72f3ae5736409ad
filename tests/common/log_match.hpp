// Matching the captured system log against a regular expression, for
// messages that carry a value the test cannot know (a descriptor number).
#pragma once

#include <regex>
#include <string>

#include "sdk/support/log.hpp"

namespace kest::testing {

// True when some captured message holds a match of `pattern`.
inline bool captured_matches(const std::string &pattern) {
    const std::regex expression(pattern);
    for (const kest::log::Entry &entry : kest::log::captured())
        if (std::regex_search(entry.text, expression)) return true;
    return false;
}

}  // namespace kest::testing
