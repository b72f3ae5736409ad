// The converter index of the configured code page.
#include <kest/codepage.h>
#include <kest/error.h>
#include <kest/file.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/codepage_number.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KESTCodePageGet(int iKind, int *piIndex) {
    if (!piIndex) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const char *key = iKind == KEST_CODEPAGE_MEDIA ? "codepage_mediaservice" : "codepage";
    char code[8] = "";
    // The read sets the code: 0x2000 when the key is absent.
    if (KLIBFileGetKeyValue("/etc/kestinfo.conf", key, code, sizeof code, 0) <= 0) return -1;
    // An appliance not yet updated past the language codes keeps the code
    // page's number ("850"); the update turns it into the code that the
    // library reads the same way.
    const char *language = code;
    if (code[0] != '\0' && std::strspn(code, "0123456789") == std::strlen(code))
        language = kest::codepage::language_of_number(std::strtol(code, nullptr, 10));
    int index = KLIBUnicodeCodepageValueParse(iKind, language);
    if (index < 0) {
        // The parser sets 0x0D00 for a bad kind but nothing for a code it
        // does not know: the caller must not read a stale code as the reason.
        if (iKind >= KEST_CODEPAGE_WINDOWS && iKind <= KEST_CODEPAGE_MEDIA) KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    *piIndex = index;
    return 0;
}

}  // extern "C"
