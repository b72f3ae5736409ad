/*
 * Returns 1 for a null format, or for one holding "%s", then "=", then another "%s", then a
 * newline, in that order; otherwise it returns 0.
 */
#include <kest/file.h>

#include <cstring>

extern "C" int KLIBFileKeyValueFormatValid(const char *fmt) {
    if (fmt == nullptr) return 1;
    const char *key = std::strstr(fmt, "%s");
    const char *equals = key ? std::strchr(key + 2, '=') : nullptr;
    const char *value = equals ? std::strstr(equals + 1, "%s") : nullptr;
    const char *newline = value ? std::strchr(value + 2, '\n') : nullptr;
    return newline != nullptr ? 1 : 0;
}
