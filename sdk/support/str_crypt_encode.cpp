// The stored form of a scrambled password: Base64 of every scrambled byte.
#include <kest/error.h>
#include <kest/password.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/support/base64.hpp"
#include "sdk/support/error.hpp"

extern "C" {

int KESTStrCryptEncode(const char *szPassword, char *szOut, int cbOut) {
    if (!szPassword || !szOut || cbOut < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    size_t length = std::strlen(szPassword);
    // The scrambled bytes and the zero byte after them, which readers that
    // decode into a C string rely on.
    if (length >= INT32_MAX / 2 || kest::base64_encoded_size(static_cast<int>(length) + 1) > cbOut) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    std::vector<char> scrambled(length + 1);
    if (KESTStrCrypt(szPassword, scrambled.data(), static_cast<int>(scrambled.size())) < 0) return -1;
    return kest::base64_encode(scrambled.data(), static_cast<int>(scrambled.size()), false, szOut);
}

}  // extern "C"
