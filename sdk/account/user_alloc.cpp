// The user record: one allocation holding the header and its strings.
#include <kest/user.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"

namespace {

// True when text lies inside the block [user, user + cbAlloc). Example: a block at 0x1000 with
// cbAlloc 0x80 holds 0x107F but not 0x1080.
bool points_into(const KESTUSER *user, const char *text) {
    if (!user || !text) return false;
    auto start = reinterpret_cast<uintptr_t>(user);
    auto at = reinterpret_cast<uintptr_t>(text);
    return at >= start && at < start + user->cbAlloc;
}

}  // namespace

extern "C" {

int KESTUserAlloc(KESTUSER **ppUser, const char *szName, const char *szPasswd, int uid, int gid,
                  const char *szGecos, const char *szHomeDir, const char *szShell, int expire, const char *szMail,
                  int privilege) {
    if (!ppUser || !szName || !*szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const char *strings[] = {szName, szPasswd, szGecos, szHomeDir, szShell, szMail};
    // The strings are copied into the very block that may move or be
    // overwritten: a string from inside it would be lost.
    size_t need = sizeof(KESTUSER) + 1;  // the shared empty string
    // Example: name "ann" and every other string null gives need = sizeof(KESTUSER) + 1 + 4.
    for (const char *text : strings) {
        if (points_into(*ppUser, text)) {
            KEST_ERR(ERR_KLIB_BAD_PARAMETER);
            return -1;
        }
        if (text) need += std::strlen(text) + 1;
    }
    // Sizes are passed on as int, so anything past INT32_MAX is refused as out of memory.
    if (need > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    KESTUSER *user = *ppUser;
    // The old block's size lets check_and_realloc reuse or grow it; a new user starts from 0.
    int allocated = user ? static_cast<int>(user->cbAlloc) : 0;
    if (kest::check_and_realloc(user, allocated, static_cast<int>(need)) != 0) {
        *ppUser = user;
        return -1;
    }
    char *cursor = reinterpret_cast<char *>(user) + sizeof(KESTUSER);
    // One NUL byte right after the header, which every null string field points to.
    char *empty = cursor++;
    *empty = '\0';
    char **fields[] = {&user->szName, &user->szPasswd, &user->szGecos, &user->szHomeDir, &user->szShell, &user->szMail};
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
        if (!strings[i]) {
            *fields[i] = empty;
            continue;
        }
        size_t size = std::strlen(strings[i]) + 1;
        std::memcpy(cursor, strings[i], size);
        *fields[i] = cursor;
        cursor += size;
    }
    user->uid = uid;
    user->gid = gid;
    user->expire = expire;
    user->privilege = privilege;
    // A backslash in the name marks a domain user.
    user->type = std::strchr(szName, '\\') ? KEST_USER_TYPE_DOMAIN : KEST_USER_TYPE_LOCAL;
    // cbAlloc takes allocated as it stands after check_and_realloc.
    user->cbAlloc = static_cast<uint32_t>(allocated);
    *ppUser = user;
    return 0;
}

// The strings lie inside the same block, so one free releases them all.
void KESTUserFree(KESTUSER *pUser) { std::free(pUser); }

}  // extern "C"
