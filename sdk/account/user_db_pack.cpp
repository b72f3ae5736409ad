// The passwd line of a user.
#include <kest/str.h>
#include <kest/user.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/support/error.hpp"

namespace {

// A field that would end the line or the field early.
bool breaks_line(const char *text, bool colon_allowed) {
    // A null field passes. A newline is refused in every field, and a colon everywhere except the
    // gecos, which is encoded before it is written.
    return text && (std::strchr(text, '\n') || (!colon_allowed && std::strchr(text, ':')));
}

}  // namespace

// Writes "name:x:uid:gid:gecos:home:shell" into szBuf and returns the bytes used, counting the
// terminator. For example, name "BOB", uid 1000, gid 100, gecos "a:b" and null home and shell give
// "BOB:x:1000:100:a;,b::", which is 21 characters, so it returns 22.
extern "C" int KESTUserDBPack(const char *szName, int uid, int gid, const char *szGecos, const char *szHomeDir,
                              const char *szShell, char *szBuf, int cbBuf) {
    if (!szName || !*szName) {
        KEST_ERR(ERR_KLIB_USER_NAME_INVALID);
        return -1;
    }
    if (!szBuf || cbBuf <= 0 || breaks_line(szName, false) || breaks_line(szGecos, true) ||
        breaks_line(szHomeDir, false) || breaks_line(szShell, false)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Every ':' of the gecos becomes ";," and every ';' ";;".
    std::string gecos(2 * (szGecos ? std::strlen(szGecos) : 0) + 1, '\0');
    if (szGecos && KLIBStrEncodeColon(szGecos, gecos.data(), static_cast<int>(gecos.size())) < 0) return -1;
    char ids[32];
    std::snprintf(ids, sizeof ids, "%d:%d", uid, gid);
    int length = std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s:x:%s:%s:%s:%s", szName, ids, gecos.c_str(),
                               szHomeDir ? szHomeDir : "", szShell ? szShell : "");
    // snprintf returns the length the whole line needed, so any value reaching cbBuf means the
    // line was cut.
    if (length < 0 || length >= cbBuf) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    return length + 1;
}
