// Counting the characters (code points) of a UTF-8 text.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/unicode.hpp"
#include "sdk/support/unicode_icu.hpp"

extern "C" {

int KLIBUnicodeUTF8StrCountChar(const char *szIn) {
    if (!szIn) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (kest::unicode::is_ascii(szIn)) {
        size_t length = std::strlen(szIn);
        // Each ASCII byte is one code point, so the byte count is the answer whenever it fits in
        // int.
        if (length <= INT32_MAX) return static_cast<int>(length);
    }
    kest::UniqueMalloc<UChar> utf16;
    int length = kest::unicode::utf8_to_utf16(szIn, utf16);
    if (length < 0) return -1;
    // Surrogate pairs make code units outnumber code points, so ICU counts each pair once; an
    // ASCII text too long for int also ends here.
    return kest::unicode::icu()->count_char32(utf16.get(), length);
}

}  // extern "C"
