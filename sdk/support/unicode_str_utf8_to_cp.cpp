// UTF-8 text into a code page of the converter table.
#include <kest/codepage.h>
#include <kest/error.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/unicode_icu.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/unicode.hpp"

extern "C" {

int KLIBUnicodeStrUTF8ToCP(int iIndex, const char *szIn, char *szOut, int cbOut) {
    if (!szIn || cbOut < 0 || (!szOut && cbOut > 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (iIndex == 0) return kest::unicode::deliver(szIn, static_cast<int>(std::strlen(szIn)), szOut, cbOut);

    UConverter *converter = KLIBUnicodeOpenConvertor(iIndex);
    if (!converter) return -1;
    kest::UniqueMalloc<UChar> utf16;
    int units = kest::unicode::utf8_to_utf16(szIn, utf16);
    if (units < 0) return -1;

    // ICU's bound also covers a byte-order mark or the shifts of a stateful
    // code page, which a count of units times the widest character misses.
    // The converter came from ICU: it is loaded.
    const kest::unicode::IcuFunctions *icu = kest::unicode::icu();
    int64_t capacity =
        UCNV_GET_MAX_BYTES_FOR_STRING(static_cast<int64_t>(units), icu->converter_max_char_size(converter)) + 1;
    kest::UniqueMalloc<char> converted(capacity <= INT32_MAX ? static_cast<char *>(std::malloc(capacity)) : nullptr);
    if (!converted) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = icu->converter_from_uchars(converter, converted.get(), static_cast<int32_t>(capacity), utf16.get(), units,
                                     &status);
    if (U_FAILURE(status)) {
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return kest::unicode::deliver(converted.get(), length, szOut, cbOut);
}

}  // extern "C"
