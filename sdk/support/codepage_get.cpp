// The converter index of the configured code page.
#include <kest/codepage.h>
#include <kest/error.h>
#include <kest/file.h>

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
    int index = KLIBUnicodeCodepageValueParse(iKind, code);
    if (index < 0) return -1;
    *piIndex = index;
    return 0;
}

}  // extern "C"
