/*
 * Tells whether a key's value in a file equals the expected text, ignoring case for ASCII letters
 * only. A failed read or a value too long for the 512-byte buffer gives 0. A missing key leaves
 * the buffer empty, so it matches only an empty expected text.
 */
#include <kest/file.h>

namespace {

bool equal_ignoring_ascii_case(const char *a, const char *b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

}  // namespace

extern "C" int KLIBFileKeyValueIs(const char *path, const char *key, const char *expected) {
    if (path == nullptr || key == nullptr || expected == nullptr) return 0;
    char value[512] = {};
    if (KLIBFileGetKeyValue(path, key, value, sizeof value, 0) < 0) return 0;
    return equal_ignoring_ascii_case(value, expected) ? 1 : 0;
}
