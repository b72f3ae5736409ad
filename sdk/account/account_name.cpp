// Name rules and name keys of the account databases.
#include "sdk/account/account_name.hpp"

#include <kest/unicode.h>

#include "sdk/support/error.hpp"

namespace kest::account {

namespace {

bool allowed_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ' ' || c >= 0x80;
}

}  // namespace

bool name_is_valid(const char *name, int max_chars) {
    // A null or empty name, or one starting with a space or '-', is refused before strlen, so the
    // length below is at least 1.
    if (!name || !*name || *name == ' ' || *name == '-') return false;
    size_t length = std::strlen(name);
    if (name[length - 1] == ' ') return false;
    for (size_t i = 0; i < length; ++i) {
        if (!allowed_byte(static_cast<unsigned char>(name[i]))) return false;
    }
    // Bytes above 0x7F pass the byte check, so the limit applies to the UTF-8 character count
    // rather than to bytes. A count of zero or below is refused.
    int chars = KLIBUnicodeUTF8StrCountChar(name);
    return chars > 0 && chars <= max_chars;
}

int upper_key(const char *name, char *key, int size) {
    int length = KLIBUnicodeUTF8StrUpper(name, key, size);
    if (length < 0) return -1;
    // An empty key, or one with no room left for its NUL, is refused. "ab" into 64 bytes gives
    // "AB", length 2, and the call returns 3.
    if (length == 0 || length >= size) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return length + 1;
}

}  // namespace kest::account
