// The fields of passwd and shadow lines.
#include <kest/user.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"

namespace {

// Copies the line into the caller's buffer and cuts it into exactly `count`
// fields there. Returns the fields, or an empty vector with the code set.
std::vector<char *> cut_fields(const char *line, size_t count, char *buffer, int size) {
    if (!line || !buffer || size <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return {};
    }
    size_t length = std::strlen(line);
    // The buffer must also hold the terminator, so a size equal to the length fails.
    if (length >= static_cast<size_t>(size)) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return {};
    }
    std::memcpy(buffer, line, length + 1);
    std::vector<char *> fields{buffer};
    // Every colon becomes a terminator and opens the next field, so "a:b::" gives "a", "b", "" and
    // "". There is no escaping: a colon inside a field raises the count, and the line is then
    // refused as malformed.
    for (char *c = buffer; *c; ++c) {
        if (*c != ':') continue;
        *c = '\0';
        fields.push_back(c + 1);
    }
    if (fields.size() != count) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return {};
    }
    // An empty name is reported with its own code, apart from a wrong field count.
    if (!*fields[0]) {
        KEST_ERR(ERR_KLIB_USER_NAME_INVALID);
        return {};
    }
    return fields;
}

}  // namespace

extern "C" {

// Requires exactly seven fields. The strings set in pPwd point into szBuf and stay valid only
// while it does. uid and gid go through atoi, so a non-numeric field gives 0.
int KESTUserDBUnpack(const char *szLine, struct passwd *pPwd, char *szBuf, int cbBuf) {
    if (!pPwd) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::vector<char *> fields = cut_fields(szLine, 7, szBuf, cbBuf);
    if (fields.empty()) return -1;
    pPwd->pw_name = fields[0];
    pPwd->pw_passwd = fields[1];
    pPwd->pw_uid = static_cast<uid_t>(std::atoi(fields[2]));
    pPwd->pw_gid = static_cast<gid_t>(std::atoi(fields[3]));
    pPwd->pw_gecos = fields[4];
    pPwd->pw_dir = fields[5];
    pPwd->pw_shell = fields[6];
    return 0;
}

// Requires exactly nine fields. Each number goes through atoi, so an empty field such as the unset
// expiry gives 0, and callers then see no expiry.
int KESTUserDBUnpackShadow(const char *szLine, struct spwd *pSpwd, char *szBuf, int cbBuf) {
    if (!pSpwd) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::vector<char *> fields = cut_fields(szLine, 9, szBuf, cbBuf);
    if (fields.empty()) return -1;
    pSpwd->sp_namp = fields[0];
    pSpwd->sp_pwdp = fields[1];
    pSpwd->sp_lstchg = std::atoi(fields[2]);
    pSpwd->sp_min = std::atoi(fields[3]);
    pSpwd->sp_max = std::atoi(fields[4]);
    pSpwd->sp_warn = std::atoi(fields[5]);
    pSpwd->sp_inact = std::atoi(fields[6]);
    pSpwd->sp_expire = std::atoi(fields[7]);
    pSpwd->sp_flag = static_cast<unsigned long>(std::atoi(fields[8]));
    return 0;
}

}  // extern "C"
