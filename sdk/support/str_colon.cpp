// Colon escaping for fields of colon-separated records: ':' is written as
// ";," and ';' as ";;", so a field never contains the record separator.
#include <cstring>

#include <kest/str.h>

#include "sdk/support/error.hpp"

extern "C" {

int KLIBStrEncodeColon(const char *in, char *out, int size) {
    if (!in || !out || in == out) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Sized first, so a refused call leaves the output untouched.
    size_t length = 0;
    for (const char *p = in; *p; ++p) length += (*p == ':' || *p == ';') ? 2 : 1;
    if (size <= 0 || length >= static_cast<size_t>(size)) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    char *w = out;
    for (const char *p = in; *p; ++p) {
        if (*p == ':') {
            *w++ = ';';
            *w++ = ',';
        } else if (*p == ';') {
            *w++ = ';';
            *w++ = ';';
        } else {
            *w++ = *p;
        }
    }
    *w = '\0';
    return static_cast<int>(length);
}

int KLIBStrDecodeColon(const char *in, char *out, int size) {
    if (!in || !out || in == out) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (size <= 0 || std::strlen(in) >= static_cast<size_t>(size)) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    char *w = out;
    for (const char *p = in; *p; ++p) {
        if (*p != ';') {
            *w++ = *p;
            continue;
        }
        // A ';' that starts no known pair ends the field: what follows is not
        // text this encoding produced.
        if (p[1] == ',') {
            *w++ = ':';
        } else if (p[1] == ';') {
            *w++ = ';';
        } else {
            break;
        }
        ++p;
    }
    *w = '\0';
    return static_cast<int>(w - out);
}

}  // extern "C"
