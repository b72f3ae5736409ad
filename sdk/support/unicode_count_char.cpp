// Counting the characters (code points) of a UTF-8 text.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ustring.h>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/unicode.hpp"

extern "C" {

int KLIBUnicodeUTF8StrCountChar(const char *szIn) {
    if (!szIn) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<UChar> utf16;
    int length = kest::unicode::utf8_to_utf16(szIn, utf16);
    if (length < 0) return -1;
    return u_countChar32(utf16.get(), length);
}

}  // extern "C"
