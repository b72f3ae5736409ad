// Writing JSON: kestsim's reports and the gate's results.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kest::kestsim {

inline std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// An empty text becomes null rather than "".
inline std::string text_or_null(const std::string &text) { return text.empty() ? "null" : quoted(text); }

// Writes a flat array, quoting each item, with items separated by ", ".
inline std::string strings(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

// One object's members, written in the order given.
class Object {
public:
    // The name is quoted but the value is inserted verbatim, so the caller must pass valid JSON
    // text. Repeated names are not merged.
    Object &add(const std::string &name, const std::string &json) {
        members_ += (members_.empty() ? "" : ", ") + quoted(name) + ": " + json;
        return *this;
    }
    // The number is written as bare digits, so it stays a JSON number rather than a string.
    Object &add(const std::string &name, long long number) { return add(name, std::to_string(number)); }
    Object &flag(const std::string &name, bool value) { return add(name, std::string(value ? "true" : "false")); }
    std::string str() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

}  // namespace kest::kestsim
