// Internal: UTF-8 to UTF-16 conversion and the process-wide locale, shared
// by the Unicode and code page operations.
#pragma once

#include <kest/unicode.h>

#include "sdk/support/raii.hpp"

namespace kest::unicode {

// Converts NUL-terminated UTF-8 to a new NUL-terminated UTF-16 buffer.
// Returns its length in code units, or -1 with 0x0200 or 0x8000 (invalid
// UTF-8 included).
int utf8_to_utf16(const char *text, UniqueMalloc<UChar> &out);

// Converts UTF-8 to upper-cased UTF-16 in a new buffer, as the case
// comparison and the upper-casing do. Returns the length in code units, or
// -1 with the code of the failing step.
int utf8_to_upper_utf16(const char *text, UniqueMalloc<UChar> &out);

// True when every byte of the NUL-terminated text is ASCII (below 0x80):
// such a text is valid UTF-8, one code point per byte, and its case is
// handled without ICU.
inline bool is_ascii(const char *text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal ASCII texts but for case.
inline bool ascii_case_equal(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    return *a == *b;
}

// Hands `length` bytes of `result` (NUL-terminated) to a caller's buffer
// under the output convention of the Unicode operations: nothing for size 0,
// the text and its NUL when it fits, else the empty string. Returns length.
int deliver(const char *result, int length, char *out, int size);

// Replaces the process-wide locale name (at most 31 bytes) and forgets its
// validation. The system runs with the root locale ""; this exists so the
// validation can be exercised. The kept collator is not reopened.
void set_locale(const char *name);

}  // namespace kest::unicode
