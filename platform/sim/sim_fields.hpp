// State files made of "key value..." lines, one line per property of a
// simulated device; "#" starts a comment line. A property whose words are
// "errno N" makes the matching request fail with that errno.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::sim {

using Fields = std::map<std::string, std::vector<std::string>>;

// The file's properties (the first line of a repeated key wins), or nothing
// when the file does not exist.
std::optional<Fields> read_fields(const std::string &path);

// The property's first word, or `fallback` when it is absent.
std::string field_word(const Fields &fields, const std::string &key, const std::string &fallback = "");

// The property's first word as a number (decimal, or hexadecimal with 0x),
// or `fallback` when it is absent or not a number.
long long field_number(const Fields &fields, const std::string &key, long long fallback = 0);

// The errno a property asks for, or 0.
int field_errno(const Fields &fields, const std::string &key);

// Replaces the property's line (or appends one), keeping the others.
bool set_field(const std::string &path, const std::string &key, const std::string &value);

}  // namespace kest::sim
