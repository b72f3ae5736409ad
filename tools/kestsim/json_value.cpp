/*
 * Reads JSON text into JsonValue trees with a recursive-descent Parser. document() parses one
 * value, skips trailing blanks and rejects leftover text. parse_value dispatches on the first
 * non-blank character to objects, arrays, strings, the literals or numbers, and recurses for
 * members and items. Only the first error message is kept, and every level returns unset once an
 * error is recorded, so a failure anywhere unwinds the whole parse. parse_json builds a fresh
 * Parser per call, and operator[] finds object members by name.
 */
#include "tools/kestsim/json_value.hpp"

#include <cstdlib>

namespace kest::kestsim {

namespace {

class Parser {
public:
    explicit Parser(const std::string &text) : text_(text) {}

    // The reported offset is where the parser stood when it stopped, as in "text after the value
    // at byte 5".
    std::optional<JsonValue> document(std::string &error) {
        std::optional<JsonValue> value = parse_value();
        skip_blanks();
        // Checked only after a successful value, so a failed parse keeps its own first message.
        if (value && at_ != text_.size()) fail("text after the value");
        if (!error_.empty()) {
            error = error_ + " at byte " + std::to_string(at_);
            return std::nullopt;
        }
        return value;
    }

private:
    // Later failures during unwinding do not overwrite the first, more precise message.
    void fail(const std::string &what) {
        if (error_.empty()) error_ = what;
    }
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips blanks first, so whitespace around ':', ',' and closing brackets is accepted.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Compares at the current position without skipping blanks, which parse_value has already
    // done. The character after the literal is left for the caller to judge.
    bool word(const char *literal) {
        const std::string expected(literal);
        if (text_.compare(at_, expected.size(), expected) != 0) return false;
        at_ += expected.size();
        return true;
    }

    std::optional<std::string> parse_string() {
        if (!take('"')) {
            fail("a string expected");
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) break;
            char escape = text_[at_++];
            switch (escape) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) {
                    fail("a short \\u escape");
                    return std::nullopt;
                }
                const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
                at_ += 4;
                // What the writers escape this way are control characters only.
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: out += escape;
            }
        }
        // The loop ends either at a closing quote, which is stepped over, or at the end of the
        // text, which is an error.
        if (at_ >= text_.size()) {
            fail("an unterminated string");
            return std::nullopt;
        }
        ++at_;
        return out;
    }

    std::optional<JsonValue> parse_value() {
        // Caps recursion at 64 nested values, so deeply nested input fails instead of exhausting
        // the stack.
        if (++depth_ > 64) {
            fail("nested too deep");
            return std::nullopt;
        }
        skip_blanks();
        JsonValue value;
        std::optional<JsonValue> result;
        if (at_ >= text_.size()) {
            fail("a value expected");
        } else if (text_[at_] == '{') {
            ++at_;
            value.kind = JsonValue::Kind::kObject;
            // Accepts an empty object. Each member needs a string name and a colon, so a trailing
            // comma fails when parse_string meets '}'. Duplicate names are all kept in order.
            if (!take('}')) {
                do {
                    std::optional<std::string> name = parse_string();
                    if (!name || !take(':')) {
                        fail("a member expected");
                        break;
                    }
                    std::optional<JsonValue> member = parse_value();
                    if (!member) break;
                    value.members.push_back(JsonMember{std::move(*name), std::move(*member)});
                } while (take(','));
                if (!take('}')) fail("'}' expected");
            }
            result = std::move(value);
        } else if (text_[at_] == '[') {
            ++at_;
            value.kind = JsonValue::Kind::kArray;
            if (!take(']')) {
                do {
                    std::optional<JsonValue> item = parse_value();
                    if (!item) break;
                    value.items.push_back(std::move(*item));
                } while (take(','));
                if (!take(']')) fail("']' expected");
            }
            result = std::move(value);
        } else if (text_[at_] == '"') {
            std::optional<std::string> text = parse_string();
            if (text) {
                value.kind = JsonValue::Kind::kString;
                value.text = std::move(*text);
                result = std::move(value);
            }
        } else if (word("true") || word("false")) {
            value.kind = JsonValue::Kind::kBool;
            // At this point at_ is just past the literal. "true" ends in "ue" and "false" in "se",
            // so the last two bytes tell them apart.
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            result = std::move(value);
        } else if (word("null")) {
            // The value keeps its default kNull kind.
            result = std::move(value);
        } else {
            // Whatever strtod can read from here counts as a number. If it reads nothing, no value
            // was found.
            const char *start = text_.c_str() + at_;
            char *end = nullptr;
            value.number = std::strtod(start, &end);
            if (end == start) {
                fail("a value expected");
            } else {
                at_ += static_cast<size_t>(end - start);
                value.kind = JsonValue::Kind::kNumber;
                result = std::move(value);
            }
        }
        --depth_;
        // An error recorded by any nested call makes this level return unset even if it built a
        // result.
        if (!error_.empty()) return std::nullopt;
        return result;
    }

    // Held by reference: the text must outlive the Parser, which parse_json guarantees by using it
    // only within the call.
    const std::string &text_;
    size_t at_ = 0;
    int depth_ = 0;
    std::string error_;
};

}  // namespace

// Scans members in order and returns the first match. A missing name, or a value that is not an
// object, yields a shared null value, so chained lookups like v["a"]["b"] are always valid.
const JsonValue &JsonValue::operator[](const std::string &name) const {
    static const JsonValue null_value;
    for (const auto &[member, value] : members)
        if (member == name) return value;
    return null_value;
}

std::optional<JsonValue> parse_json(const std::string &text, std::string &error) {
    return Parser(text).document(error);
}

}  // namespace kest::kestsim
