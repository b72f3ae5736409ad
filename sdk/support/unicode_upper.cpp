// Upper-casing of UTF-16 and UTF-8 texts under the process-wide locale.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/unicode.hpp"
#include "sdk/support/unicode_icu.hpp"

extern "C" {

// *ppOut must be a heap buffer of cchOut UTF-16 units, because it may be passed to realloc. The
// caller owns whatever pointer is left in *ppOut. Returns the upper-cased length in units, without
// the NUL.
int KLIBUnicodeUTF16StrUpper(const UChar *pIn, UChar **ppOut, int cchOut) {
    if (!pIn || !ppOut || !*ppOut || cchOut <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const char *locale = nullptr;
    if (KLIBUnicodeGetLocale(0, &locale) < 0) return -1;
    const kest::unicode::IcuFunctions *icu = kest::unicode::icu();
    if (!icu) return -1;
    UErrorCode status = U_ZERO_ERROR;
    // A source length of -1 makes ICU read pIn up to its NUL.
    int32_t length = icu->str_to_upper(*ppOut, cchOut, pIn, -1, locale, &status);
    // Upper-casing can lengthen a text ("ß" becomes "SS"). A result of
    // exactly the capacity fits but lacks its NUL: enlarge for that too.
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && length >= cchOut)) {
        auto *enlarged =
            static_cast<UChar *>(std::realloc(*ppOut, (static_cast<size_t>(length) + 1) * sizeof(UChar)));
        if (!enlarged) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        *ppOut = enlarged;
        status = U_ZERO_ERROR;
        // The second pass gets room for length units plus the NUL. For example, "aßb" upper-cases
        // to the 4 units "ASSB", so a 4-unit buffer is grown to 5.
        length = icu->str_to_upper(*ppOut, length + 1, pIn, -1, locale, &status);
    }
    if (U_FAILURE(status)) {
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return length;
}

// Returns the byte length of the upper-cased text without its NUL. On the ASCII path, a szOut too
// small for the text and its NUL gets an empty string, and the needed length is still returned.
int KLIBUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut) {
    if (!szIn || cbOut < 0 || (!szOut && cbOut > 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // An empty input needs no locale or ICU and yields 0.
    if (*szIn == '\0') {
        if (cbOut > 0) *szOut = '\0';
        return 0;
    }
    if (kest::unicode::is_ascii(szIn)) {
        // Most names: the locale's upper case of ASCII is A to Z for a to z.
        const char *locale = nullptr;
        // The locale is checked here too, so an unsupported locale fails on this path as it does
        // on the ICU path.
        if (KLIBUnicodeGetLocale(0, &locale) < 0) return -1;
        size_t length = std::strlen(szIn);
        if (length > INT32_MAX) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        // A length below cbOut leaves room for the NUL: the loop copies length+1 bytes, the
        // terminator included.
        if (static_cast<int64_t>(length) < cbOut) {
            for (size_t index = 0; index <= length; ++index) szOut[index] = kest::unicode::ascii_upper(szIn[index]);
        } else if (cbOut > 0) {
            *szOut = '\0';
        }
        return static_cast<int>(length);
    }
    kest::UniqueMalloc<UChar> upper;
    int upper_length = kest::unicode::utf8_to_upper_utf16(szIn, upper);
    if (upper_length < 0) return -1;

    // UTF-8 needs at most 3 bytes per UTF-16 unit, so 6 per unit plus 1 for the NUL is always
    // enough; 10 units get 61 bytes. Sizes past INT32_MAX count as out of memory, because ICU
    // takes an int32_t capacity.
    int64_t capacity = 6 * static_cast<int64_t>(upper_length) + 1;
    kest::UniqueMalloc<char> utf8(capacity <= INT32_MAX ? static_cast<char *>(std::malloc(capacity)) : nullptr);
    if (!utf8) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // length receives the UTF-8 byte count without the NUL.
    kest::unicode::icu()->str_to_utf8(utf8.get(), static_cast<int32_t>(capacity), &length, upper.get(), upper_length, &status);
    if (U_FAILURE(status)) {
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return kest::unicode::deliver(utf8.get(), length, szOut, cbOut);
}

}  // extern "C"
