// Replacing the first occurrence of a text.
#include <cstring>

#include <kest/str.h>

#include "sdk/support/error.hpp"

extern "C" {

int KLIBStrReplace(char *s, const char *szOld, const char *szNew, char *out, int size) {
    if (!s || !szOld || !szNew) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    size_t text_length = std::strlen(s);
    size_t old_length = std::strlen(szOld);
    size_t new_length = std::strlen(szNew);
    // The destination must hold the result even when nothing is replaced, so
    // a caller learns of a too small buffer whatever the text holds.
    long long needed = static_cast<long long>(text_length) - static_cast<long long>(old_length) +
                       static_cast<long long>(new_length) + 1;
    if (needed > size) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    char *found = std::strstr(s, szOld);
    if (!found) return 0;

    size_t head = static_cast<size_t>(found - s);
    const char *tail = found + old_length;
    size_t tail_size = text_length - head - old_length + 1;  // with its NUL
    if (!out || out == s) {
        // The tail moves first: the new text may be longer than the old one.
        std::memmove(s + head + new_length, tail, tail_size);
        std::memcpy(s + head, szNew, new_length);
    } else {
        std::memcpy(out, s, head);
        std::memcpy(out + head, szNew, new_length);
        std::memcpy(out + head + new_length, tail, tail_size);
    }
    return 1;
}

}  // extern "C"
