// Reading one user from the record files.
#include <kest/str.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"

namespace {

// Holds what a local user adds beyond the passwd line. has_mail tells a misc line with no mail
// field apart from one whose mail field is empty.
struct LocalPart {
    std::string password;
    int expire = 0;
    int privilege = 0;
    std::string mail;
    bool has_mail = false;
};

// Takes password and expiry from the shadow line. A name equal to "admin", ignoring case, gets the
// admin privilege without the misc file being read. A missing misc record leaves privilege 0 and
// no mail, and still succeeds. The misc line is name:privilege:mail, so "BOB:2:b@x" gives
// privilege 2 and mail "b@x", while "BOB:2" gives no mail.
int read_local_part(KESTUSERDB *db, const std::string &key, const char *name, LocalPart &local) {
    std::string shadow;
    if (kest::user::get_text(db->pPWDShadow, key, shadow) != 0) return -1;
    // The unpacked fields point into this buffer. The password is therefore copied into a
    // std::string before the buffer goes out of scope.
    std::vector<char> buffer(shadow.size() + 1);
    struct spwd fields;
    if (KESTUserDBUnpackShadow(shadow.c_str(), &fields, buffer.data(), static_cast<int>(buffer.size())) != 0)
        return -1;
    local.password = fields.sp_pwdp;
    local.expire = static_cast<int>(fields.sp_expire);
    if (::strcasecmp(name, "admin") == 0) {
        local.privilege = KEST_USER_PRIVILEGE_ADMIN;
        return 0;
    }
    std::string misc;
    if (kest::user::get_text(db->pPWDKestser, key, misc) != 0) return 0;
    size_t colon = misc.find(':');
    // A misc line with no colon at all has no privilege field and is refused rather than read as
    // privilege 0.
    if (colon == std::string::npos) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    local.privilege = std::atoi(misc.c_str() + colon + 1);
    size_t second = misc.find(':', colon + 1);
    if (second != std::string::npos) {
        local.mail = misc.substr(second + 1);
        local.has_mail = true;
    }
    return 0;
}

}  // namespace

// Appends user names to the caller's existing list, chosen by the bits of `type`, and returns how
// many it pushed. Names of used domain users come first, from KESTUserPushDUserUsed. Local and
// domain names then come from walking the user set under the read lock. The lock and set are
// released through finish().
extern "C" int KESTUserDBGet(KESTUSERDB *pDb, const char *szUpperName, KESTUSER **ppUser) {
    if (!pDb || !szUpperName || !ppUser) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::string key = szUpperName, line;
    if (kest::user::get_passwd_line(pDb, key, line) != 0) return -1;
    // Sized line length plus one, so the line and its terminator fit. The fields set by the unpack
    // point into this buffer, which lives until KESTUserAlloc has been called.
    std::vector<char> buffer(line.size() + 1);
    struct passwd fields;
    if (KESTUserDBUnpack(line.c_str(), &fields, buffer.data(), static_cast<int>(buffer.size())) != 0) return -1;
    auto uid = static_cast<int>(fields.pw_uid);
    auto gid = static_cast<int>(fields.pw_gid);
    if (kest::user::is_domain_name(fields.pw_name))
        return KESTUserAlloc(ppUser, fields.pw_name, nullptr, uid, gid, fields.pw_gecos, fields.pw_dir,
                             fields.pw_shell, -1, nullptr, KEST_USER_PRIVILEGE_DOMAIN);
    LocalPart local;
    if (read_local_part(pDb, key, fields.pw_name, local) != 0) return -1;
    // Decoding only turns two-character escapes into one character, so the stored gecos length
    // plus one terminator is enough room.
    std::string gecos(std::string(fields.pw_gecos).size() + 1, '\0');
    if (KLIBStrDecodeColon(fields.pw_gecos, gecos.data(), static_cast<int>(gecos.size())) < 0) return -1;
    return KESTUserAlloc(ppUser, fields.pw_name, local.password.c_str(), uid, gid, gecos.c_str(), fields.pw_dir,
                         fields.pw_shell, local.expire, local.has_mail ? local.mail.c_str() : nullptr,
                         local.privilege);
}
