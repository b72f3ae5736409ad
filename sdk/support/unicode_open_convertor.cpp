// The converter table and the converters kept for the process.
#include <kest/codepage.h>
#include <kest/error.h>
#include <unicode/ucnv.h>

#include <array>

#include "sdk/support/error.hpp"
#include "sdk/support/unicode_icu.hpp"

namespace {

struct Converter {
    const char *name;  // the appliance's own name, as configuration and logs know it
    const char *icu;   // the ICU converter that stands for it
};

// The kest_* names are the appliance's; their code pages come from ICU's
// standard tables. ICU lacks Macintosh tables for Japanese, Chinese and
// Korean, so those use the region's Windows code page.
constexpr std::array<Converter, KEST_CODEPAGE_INDEX_MAX + 1> kConverters = {{
    {"UTF-8", "UTF-8"},
    {"UTF-16", "UTF-16"},
    {"kest_win_english", "ibm-437"},
    {"kest_win_greek", "ibm-737"},
    {"kest_win_westeuro", "ibm-850"},
    {"kest_win_latin2", "ibm-852"},
    {"kest_win_turkish", "ibm-857"},
    {"kest_win_icelandic", "ibm-861"},
    {"kest_win_cyrillic", "ibm-866"},
    {"kest_win_japanese", "windows-932"},
    {"kest_win_chinsimp", "windows-936"},
    {"kest_win_korean", "windows-949"},
    {"kest_win_chintrad", "windows-950"},
    {"kest_win_easteuro_1250", "windows-1250"},
    {"kest_win_cyrillic_1251", "windows-1251"},
    {"kest_win_westeuro_1252", "windows-1252"},
    {"kest_win_greek_1253", "windows-1253"},
    {"kest_win_turkish_1254", "windows-1254"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_greek", "x-mac-greek"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_turkish", "x-mac-turkish"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_cyrillic", "x-mac-cyrillic"},
    {"kest_mac_japanese", "windows-932"},
    {"kest_mac_chinsimp", "windows-936"},
    {"kest_mac_korean", "windows-949"},
    {"kest_mac_chintrad", "windows-950"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_cyrillic", "x-mac-cyrillic"},
    {"kest_mac_eng_euro", "macintosh"},
    {"kest_mac_greek", "x-mac-greek"},
    {"kest_mac_turkish", "x-mac-turkish"},
}};

// Never closed: the process keeps them (single-threaded use).
std::array<UConverter *, KEST_CODEPAGE_INDEX_MAX + 1> kept_converters{};

}  // namespace

extern "C" {

UConverter *KLIBUnicodeOpenConvertor(int iIndex) {
    if (iIndex < 0 || iIndex > KEST_CODEPAGE_INDEX_MAX) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    UConverter *&kept = kept_converters[static_cast<size_t>(iIndex)];
    if (kept) return kept;
    const kest::unicode::IcuFunctions *icu = kest::unicode::icu();
    if (!icu) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = icu->converter_open(kConverters[static_cast<size_t>(iIndex)].icu, &status);
    if (U_FAILURE(status) || !converter) {
        if (converter) icu->converter_close(converter);
        KEST_ERR(ERR_KLIB_OPEN);
        return nullptr;
    }
    kept = converter;
    return kept;
}

}  // extern "C"
