// Trimming of blanks and of one pair of enclosing double quotes.
#include <cstdint>
#include <cstring>

#include <kest/str.h>

#include "sdk/support/error.hpp"

namespace {

// Vertical tab and form feed are deliberately not blanks: stored values may
// carry them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

int KLIBStrTrimSpace(char *s, char *out) {
    if (!s) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    size_t length = std::strlen(s);
    char *dest = out ? out : s;
    // A destination inside the text past its first byte would overwrite
    // bytes not yet read. Compared as addresses: the buffers may be unrelated.
    auto dest_at = reinterpret_cast<std::uintptr_t>(dest);
    auto text_at = reinterpret_cast<std::uintptr_t>(s);
    if (dest_at > text_at && dest_at <= text_at + length) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }

    const char *begin = s;
    const char *end = s + length;
    while (begin < end && is_blank(*begin)) ++begin;
    while (end > begin && is_blank(end[-1])) --end;
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    size_t result = static_cast<size_t>(end - begin);
    std::memmove(dest, begin, result);
    dest[result] = '\0';
    return static_cast<int>(result);
}

}  // extern "C"
