// Internal: the ICU functions the Unicode and code page operations call.
//
// A program that links the library pays for ICU only when it handles a
// name ICU is needed for: loading its three libraries (about 35 MB, with
// their relocations) costs more than a whole look-up of an ASCII name, so
// where the library is linked against shared libraries ICU is opened with
// dlopen() on first use. A static build (the appliance's cross builds) has
// ICU linked in and calls it directly.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

namespace kest::unicode {

struct IcuFunctions {
    decltype(&::u_strFromUTF8) str_from_utf8;
    decltype(&::u_strToUTF8) str_to_utf8;
    decltype(&::u_strToUpper) str_to_upper;
    decltype(&::u_countChar32) count_char32;
    decltype(&::ucol_open) collator_open;
    decltype(&::ucol_close) collator_close;
    decltype(&::ucol_strcoll) collator_compare;
    decltype(&::ucnv_open) converter_open;
    decltype(&::ucnv_close) converter_close;
    decltype(&::ucnv_getMaxCharSize) converter_max_char_size;
    decltype(&::ucnv_fromUChars) converter_from_uchars;
};

// ICU's functions, loaded on the first call and kept for the process.
// Null with 0x8000 when ICU cannot be loaded (logged once).
const IcuFunctions *icu();

}  // namespace kest::unicode
