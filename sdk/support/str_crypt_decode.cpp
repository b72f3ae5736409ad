// A scrambled password read back from its stored Base64 form.
#include <kest/error.h>
#include <kest/password.h>
#include <kest/str.h>

#include <cstring>
#include <vector>

#include "sdk/support/error.hpp"

extern "C" {

int KESTStrCryptDecode(const char *szText, char *szOut, int cbOut) {
    if (!szText || !szOut || cbOut < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int text_length = static_cast<int>(std::strlen(szText));
    std::vector<char> scrambled(static_cast<size_t>(text_length) / 4 * 3 + 3);
    int count = static_cast<int>(scrambled.size());
    if (Base64Decode(szText, text_length, scrambled.data(), &count) != 1) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    if (count > 0 && scrambled[static_cast<size_t>(count) - 1] == '\0') --count;
    if (count >= cbOut) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    // Clears the buffer, so the password ends with a NUL.
    if (KESTStrCryptBytes(scrambled.data(), count, szOut, cbOut) < 0) return -1;
    return count;
}

}  // extern "C"
