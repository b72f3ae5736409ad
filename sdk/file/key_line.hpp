// Internal: what a key-value line means, shared by the key-value operations.
#pragma once

#include <cstddef>
#include <string_view>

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
bool split_key_line(std::string_view line, KeyLine &parts);

// 1 when `line` carries `key` (not a comment, trimmed key part non-empty and
// equal to the key byte for byte), 0 when not, -1 when memory runs out.
int line_carries_key(std::string_view line, const char *key);

// The raw value text of a line split by split_key_line: from after the '='
// to the end of the line, its newline excluded. Empty when the line has no
// value.
std::string_view raw_value(std::string_view line, const KeyLine &parts);

}  // namespace kest::file
