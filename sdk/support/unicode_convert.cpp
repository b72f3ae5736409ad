// UTF-8 to UTF-16 conversions behind the Unicode operations.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/unicode_icu.hpp"
#include "sdk/support/unicode.hpp"

namespace kest::unicode {

namespace {

// A heap buffer of `units` UTF-16 code units, or null with 0x0200.
UChar *allocate_units(int64_t units) {
    // ICU takes an int32_t capacity; sizes are computed in int64_t so that 2 * strlen + 1 is
    // checked before it can wrap.
    if (units > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *buffer = static_cast<UChar *>(std::malloc(static_cast<size_t>(units) * sizeof(UChar)));
    if (!buffer) KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
    return buffer;
}

}  // namespace

int utf8_to_utf16(const char *text, UniqueMalloc<UChar> &out) {
    // One UTF-8 byte never yields more than one code unit.
    int64_t capacity = 2 * static_cast<int64_t>(std::strlen(text)) + 1;
    out.reset(allocate_units(capacity));
    if (!out) return -1;
    const IcuFunctions *icu = kest::unicode::icu();
    if (!icu) return -1;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // A source length of -1 makes ICU read up to the NUL; invalid UTF-8 or a short buffer comes
    // back in status and is reported as ERR_KLIB_SYSTEM.
    icu->str_from_utf8(out.get(), static_cast<int32_t>(capacity), &length, text, -1, &status);
    if (U_FAILURE(status)) {
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    return length;
}

int utf8_to_upper_utf16(const char *text, UniqueMalloc<UChar> &out) {
    UniqueMalloc<UChar> utf16;
    int length = utf8_to_utf16(text, utf16);
    if (length < 0) return -1;
    // Upper-casing can lengthen a text, since one code unit may become several, so the result gets
    // twice the units plus one for the NUL.
    int64_t capacity = 2 * static_cast<int64_t>(length) + 1;
    out.reset(allocate_units(capacity));
    if (!out) return -1;
    // Its result is returned as it stands, and out holds the buffer either way.
    return KLIBUnicodeUTF16StrUpper(utf16.get(), &out.ref(), static_cast<int>(capacity));
}

int deliver(const char *result, int length, char *out, int size) {
    if (size > 0) {
        // The strict < leaves room for the NUL: length 5 fits size 6, but size 5 gets the empty
        // string, and 5 is still returned.
        if (length < size)
            std::memcpy(out, result, static_cast<size_t>(length) + 1);
        else
            *out = '\0';
    }
    return length;
}

}  // namespace kest::unicode
