// Case-insensitive comparison of UTF-8 names by the locale's collation.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ucol.h>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/unicode.hpp"
#include "sdk/support/unicode_icu.hpp"

extern "C" {

int KLIBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB) {
    if (!szA || !szB) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -2;
    }
    // Names that are the same ASCII text but for case are equal under any
    // collation; every other pair is ordered by the locale's collator.
    if (kest::unicode::is_ascii(szA) && kest::unicode::is_ascii(szB) && kest::unicode::ascii_case_equal(szA, szB)) {
        const char *locale = nullptr;
        return KLIBUnicodeGetLocale(0, &locale) < 0 ? -2 : 0;
    }
    UCollator *collator = KLIBUnicodeOpenCollator();
    if (!collator) return -2;
    kest::UniqueMalloc<UChar> upper_a;
    kest::UniqueMalloc<UChar> upper_b;
    int length_a = kest::unicode::utf8_to_upper_utf16(szA, upper_a);
    if (length_a < 0) return -2;
    int length_b = kest::unicode::utf8_to_upper_utf16(szB, upper_b);
    if (length_b < 0) return -2;
    UCollationResult order = kest::unicode::icu()->collator_compare(collator, upper_a.get(), length_a, upper_b.get(), length_b);
    return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

}  // extern "C"
