// Reading JSON back: the gate's own results (when shards are merged) and
// what the tests check of kestsim's output. Objects keep their members in
// order; numbers are kept as doubles.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kest::kestsim {

struct JsonMember;

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                             // an array's
    std::vector<JsonMember> members;                          // an object's

    // The member `name` of an object, or null when there is none.
    const JsonValue &operator[](const std::string &name) const;
    std::string string_or(const std::string &fallback) const { return kind == Kind::kString ? text : fallback; }
    long long integer_or(long long fallback) const {
        return kind == Kind::kNumber ? static_cast<long long>(number) : fallback;
    }
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Parses one JSON text (surrounding blanks allowed); unset with `error`
// when it is not one.
std::optional<JsonValue> parse_json(const std::string &text, std::string &error);

}  // namespace kest::kestsim
