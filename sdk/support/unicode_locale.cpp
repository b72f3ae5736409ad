// The process-wide locale of the Unicode operations and its collator.
#include <kest/error.h>
#include <kest/unicode.h>
#include <unicode/ucol.h>

#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/unicode_icu.hpp"
#include "sdk/support/unicode.hpp"

namespace {

// Empty: ICU's root locale, the one this system runs with.
char locale_name[32] = "";
// Set only once the current name has matched one of kSupportedLocales. set_locale clears it, so
// the next KLIBUnicodeGetLocale call compares the name again.
bool locale_validated = false;
// Opened by the first successful KLIBUnicodeOpenCollator call and returned as is on every later
// call. set_locale does not reset it.
UCollator *collator = nullptr;

const char *const kSupportedLocales[] = {"",      "de_DE", "en_US", "es_ES", "fr_FR",      "it_IT",
                                         "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE"};

}  // namespace

namespace kest::unicode {

void set_locale(const char *name) {
    // A name of 31 bytes or more is cut to its first 31. The next line adds the NUL, which strncpy
    // leaves out when the name fills the whole count.
    std::strncpy(locale_name, name, sizeof locale_name - 1);
    locale_name[sizeof locale_name - 1] = '\0';
    locale_validated = false;
}

}  // namespace kest::unicode

extern "C" {

// Hands out the name even when it is unsupported. blForce makes a name that was already validated
// get compared again. Returns 1 on a match, otherwise -1 with ERR_KLIB_NOT_FOUND.
int KLIBUnicodeGetLocale(int blForce, const char **pszLocale) {
    if (pszLocale) *pszLocale = locale_name;
    if (locale_validated && !blForce) return 1;
    for (const char *supported : kSupportedLocales) {
        if (std::strcmp(locale_name, supported) == 0) {
            locale_validated = true;
            return 1;
        }
    }
    KEST_ERR(ERR_KLIB_NOT_FOUND);
    return -1;
}

UCollator *KLIBUnicodeOpenCollator(void) {
    if (collator) return collator;
    const char *locale = nullptr;
    // An unsupported locale fails here, before ICU is loaded or any collator is opened.
    if (KLIBUnicodeGetLocale(0, &locale) < 0) return nullptr;
    const kest::unicode::IcuFunctions *icu = kest::unicode::icu();
    if (!icu) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UCollator *opened = icu->collator_open(locale, &status);
    if (U_FAILURE(status) || !opened) {
        if (opened) icu->collator_close(opened);
        KEST_ERR(ERR_KLIB_OPEN);
        return nullptr;
    }
    // Kept for the process: every name comparison needs it.
    collator = opened;
    return collator;
}

}  // extern "C"
