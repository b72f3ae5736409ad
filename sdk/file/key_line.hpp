// Internal: what a key-value line means, shared by the key-value operations.
#pragma once

#include <cstddef>
#include <string_view>

#include "sdk/support/str_trim.hpp"

namespace kest::file {

// A line whose first byte is '#' or ';' is a comment: it never carries a key.
inline bool is_comment_line(std::string_view line) {
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// The pieces of a line split at '=': the key part is the first non-empty run
// between '=' signs (untrimmed); `equals` is the offset of the '=' that ends
// it, or npos when the line has none after the key part.
struct KeyLine {
    std::string_view key_part;
    size_t equals = std::string_view::npos;
};

// Splits `line`; false when it has no key part at all (only '=' signs).
inline bool split_key_line(std::string_view line, KeyLine &parts) {
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return false;
    size_t equals = line.find('=', start);
    parts.key_part = line.substr(start, equals == std::string_view::npos ? std::string_view::npos : equals - start);
    parts.equals = equals;
    return true;
}

// True when `line` carries `key`: not a comment, and its trimmed key part is
// non-empty and equal to the key byte for byte. Every line of a file passes
// through here, so it works on the line in place, without a copy.
inline bool line_carries_key(std::string_view line, std::string_view key) {
    KeyLine parts;
    if (is_comment_line(line) || !split_key_line(line, parts)) return false;
    std::string_view trimmed = trim_blanks_and_quotes(parts.key_part);
    return !trimmed.empty() && trimmed == key;
}

// The raw value text of a line split by split_key_line: from after the '='
// to the end of the line, its newline excluded. Empty when the line has no
// value.
std::string_view raw_value(std::string_view line, const KeyLine &parts);

}  // namespace kest::file
