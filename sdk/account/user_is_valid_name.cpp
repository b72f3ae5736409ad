// Which names may be written as user names.
#include <kest/unicode.h>
#include <kest/user.h>

#include <cstring>

extern "C" int KESTUserIsValidName(const char *szName) {
    if (!szName || !*szName || *szName == ' ' || *szName == '-' || szName[std::strlen(szName) - 1] == ' ') return 0;
    for (const char *c = szName; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        bool allowed = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '.' || byte == '-' || byte == '_' || byte == ' ' || byte >= 0x80;
        if (!allowed) return 0;
    }
    int characters = KLIBUnicodeUTF8StrCountChar(szName);
    return characters > 0 && characters <= KEST_USER_NAME_MAX_CHARS ? 1 : 0;
}
