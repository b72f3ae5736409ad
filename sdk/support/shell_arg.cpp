/*
 * Checks text byte by byte and quotes only what is not plain: shell_word and shell_in_quotes
 * return plain input unchanged via shell_is_plain, and shell_format measures the formatted length
 * with one vsnprintf call before writing it with a second.
 */
#include "sdk/support/shell_arg.hpp"

#include <cstdarg>
#include <cstdio>

namespace kest {

namespace {

// Bytes arrive as unsigned char, so any byte above 0x7F falls to the default case and is never
// plain.
bool plain_byte(unsigned char c, bool space_ok) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '/': case '.': case '_': case '-': case '@': case '+': case ',': case ':': case '=':
            return true;
        case ' ':
            return space_ok;
        default:
            return false;
    }
}

}  // namespace

bool shell_is_plain(std::string_view text, bool space_ok) {
    for (char c : text)
        if (!plain_byte(static_cast<unsigned char>(c), space_ok)) return false;
    return true;
}

std::string shell_word(std::string_view text) {
    if (shell_is_plain(text)) return std::string(text);
    std::string word = "'";
    for (char c : text) {
        // A single quote cannot appear inside single quotes, so each one closes the quoting, adds
        // an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    return word;
}

std::string shell_in_quotes(std::string_view text) {
    if (shell_is_plain(text, true)) return std::string(text);
    std::string quoted;
    for (char c : text) {
        if (c == '\\' || c == '$' || c == '`' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string shell_format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call consumes its va_list, so a copy feeds the writing call.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // A zero or negative length (a format error) leaves the result empty.
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // The extra byte lets vsnprintf put its NUL into the terminator slot std::string keeps
        // after its characters.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace kest
