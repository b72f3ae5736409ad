// Loading ICU on first use (see unicode_icu.hpp).
#include <kest/error.h>
#include <syslog.h>
#include <unicode/uvernum.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/unicode_icu.hpp"

#ifdef KEST_ICU_LINKED

namespace kest::unicode {

const IcuFunctions *icu() {
    static const IcuFunctions functions{
        &::u_strFromUTF8, &::u_strToUTF8,  &::u_strToUpper,        &::u_countChar32,
        &::ucol_open,     &::ucol_close,   &::ucol_strcoll,        &::ucnv_open,
        &::ucnv_close,    &::ucnv_getMaxCharSize, &::ucnv_fromUChars};
    return &functions;
}

}  // namespace kest::unicode

#else

#include <dlfcn.h>

// ICU renames every function after its version (u_strToUpper is
// u_strToUpper_72): the name to look up is the one the macro expands to.
#define KEST_ICU_NAME_TEXT(name) #name
#define KEST_ICU_NAME(name) KEST_ICU_NAME_TEXT(name)

namespace kest::unicode {
namespace {

// The collation library; it loads the common library and the data after it.
constexpr const char *kIcuLibrary = "libicui18n.so." U_ICU_VERSION_SHORT;

template <typename Function>
bool find(void *library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function) kest_syslog(LOG_ERR, "%s(%d): %s not found in %s", __func__, __LINE__, name, kIcuLibrary);
    return function != nullptr;
}

// Null when the library or any function is missing. The library is never
// closed: converters and the collator live as long as the process.
const IcuFunctions *load(IcuFunctions &functions) {
    void *library = ::dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = ::dlerror();
        kest_syslog(LOG_ERR, "%s(%d): cannot load %s: %s", __func__, __LINE__, kIcuLibrary, reason ? reason : "");
        return nullptr;
    }
    bool found = find(library, KEST_ICU_NAME(u_strFromUTF8), functions.str_from_utf8) &&
                 find(library, KEST_ICU_NAME(u_strToUTF8), functions.str_to_utf8) &&
                 find(library, KEST_ICU_NAME(u_strToUpper), functions.str_to_upper) &&
                 find(library, KEST_ICU_NAME(u_countChar32), functions.count_char32) &&
                 find(library, KEST_ICU_NAME(ucol_open), functions.collator_open) &&
                 find(library, KEST_ICU_NAME(ucol_close), functions.collator_close) &&
                 find(library, KEST_ICU_NAME(ucol_strcoll), functions.collator_compare) &&
                 find(library, KEST_ICU_NAME(ucnv_open), functions.converter_open) &&
                 find(library, KEST_ICU_NAME(ucnv_close), functions.converter_close) &&
                 find(library, KEST_ICU_NAME(ucnv_getMaxCharSize), functions.converter_max_char_size) &&
                 find(library, KEST_ICU_NAME(ucnv_fromUChars), functions.converter_from_uchars);
    return found ? &functions : nullptr;
}

}  // namespace

const IcuFunctions *icu() {
    static IcuFunctions functions{};
    static const IcuFunctions *const available = load(functions);
    if (!available) KEST_ERR(ERR_KLIB_SYSTEM);
    return available;
}

}  // namespace kest::unicode

#endif
