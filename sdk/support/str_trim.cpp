// Trimming of blanks and of one pair of enclosing double quotes.
#include <cstdint>
#include <cstring>

#include <kest/str.h>

#include "sdk/support/error.hpp"
#include "sdk/support/str_trim.hpp"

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

    std::string_view trimmed = kest::trim_blanks_and_quotes(std::string_view(s, length));
    std::memmove(dest, trimmed.data(), trimmed.size());
    dest[trimmed.size()] = '\0';
    return static_cast<int>(trimmed.size());
}

}  // extern "C"
