// Filling a user record-file set from the account text files.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "sdk/account/kept_line.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/file/text_lines.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {


// The upper-casing buffer of the passwd build is one byte larger than that
// of the look-ups.
constexpr int kPasswdUpperSize = KEST_USER_UPPER_NAME_SIZE + 1;

// Calls `store` with every line of `path` (without newline). Returns 0, or
// -1 with 0x0900 (cannot open), 0x0A00 (read failed) or the code `store`
// left when it returned false.
template <typename Store>
int for_each_line(const char *path, Store store) {
    if (kest::user::optional_text_missing(path)) return 0;
    kest::UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    return kest::file::for_each_text_line(in.get(), store);
}

// Whether a line's name can be an account of the set: keyed, local, and
// not held by another line in another letter case.
bool storable_name(KESTBDB *file, const std::string &name, std::string &upper, int limit) {
    if (name.empty() || name[0] == '+' || name[0] == '-' || kest::user::is_domain_name(name)) return false;
    if (!kest::user::upper_name(name.c_str(), upper, limit)) return false;
    std::string stored;
    return kest::user::find_text(file, upper, stored) != 1;
}

// Of passwd lines whose names differ only in letter case, the account is
// the first that has a shadow line of exactly its name (else the first);
// the others are kept as they are. Fills upper name -> owning name.
int passwd_owners(std::map<std::string, std::string> &owners) {
    std::set<std::string> with_shadow;
    if (for_each_line(kest::user::kShadow, [&with_shadow](const std::string &line) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) with_shadow.insert(line.substr(0, colon));
            return true;
        }) != 0)
        return -1;
    std::map<std::string, bool> owner_has_shadow;
    return for_each_line(kest::user::kPasswd, [&](const std::string &line) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return true;
        std::string name = line.substr(0, colon), upper;
        if (!kest::user::upper_name(name.c_str(), upper, kPasswdUpperSize)) return true;
        bool has_shadow = with_shadow.count(name) != 0;
        auto found = owners.find(upper);
        if (found == owners.end() || (has_shadow && !owner_has_shadow[upper])) {
            owners[upper] = name;
            owner_has_shadow[upper] = has_shadow;
        }
        return true;
    });
}

int passwd_build(KESTUSERDB *db) {
    std::map<std::string, std::string> owners;
    if (passwd_owners(owners) != 0) return -1;
    int kept = 0;
    std::string after;
    return for_each_line(kest::user::kPasswd, [db, &owners, &kept, &after](const std::string &line) {
        if (line.empty()) return true;
        auto keep = [&] { return kest::account::keep_line(db->pPWDName, kest::user::kPasswd, ++kept, after, line) == 0; };
        if (line[0] == '#' || line.find('\0') != std::string::npos) return keep();
        auto fields = kest::user::split_fields(line);
        // Name, password and a uid that ends with ':'.
        if (fields.size() < 4) return keep();
        std::string uid_field(fields[2]);
        char *end = nullptr;
        long uid = std::strtol(uid_field.c_str(), &end, 10);
        if (uid_field.empty() || *end != '\0' || uid < INT32_MIN || uid > INT32_MAX) return keep();
        std::string name(fields[0]), upper;
        if (!storable_name(db->pPWDName, name, upper, kPasswdUpperSize) || owners[upper] != name) return keep();
        after = upper;
        return kest::user::set_text(db->pPWDName, upper, line) == 0 &&
               kest::user::set_text(db->pPWDUID, kest::user::uid_key(static_cast<int>(uid)), upper) == 0;
    });
}

// The uid index of kestuser.conf's index line, or -1 when there is none.
int uid_index(const std::string &line) {
    size_t hash = line.find('#');
    if (hash == std::string::npos) return -1;
    std::string tag = std::string("#$") + kest::user::kUidIndexTag + "$";
    if (line.compare(hash, tag.size(), tag) != 0) return -1;
    const char *digits = line.c_str() + hash + tag.size();
    char *end = nullptr;
    long value = std::strtol(digits, &end, 10);
    if (end == digits || *end != '$' || !(*digits >= '0' && *digits <= '9')) return -1;
    return value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : -1;
}

int next_uid_build(KESTUSERDB *db) {
    int index = -1;
    int result = for_each_line(kest::user::kKestUser, [&index](const std::string &line) {
        if (index < 0) index = uid_index(line);
        return true;
    });
    if (result != 0) return -1;
    if (index < KEST_USER_UID_FIRST || index > KEST_USER_UID_LAST) {
        if (kest::user::largest_uid(db, index) != 0) return -1;
    }
    auto current = static_cast<int32_t>(index);
    return KESTBDbSet(db->pPWDUID, kest::user::kCurrentUidKey, kest::user::kCurrentUidKeyLength, &current,
                      sizeof current);
}

// Whether the account line of `upper` in passwd, if any, has exactly this
// name: of two lines differing in letter case the one that matches it is
// the account's.
bool names_passwd_owner(KESTUSERDB *db, const std::string &upper, const std::string &name) {
    std::string passwd;
    if (kest::user::find_text(db->pPWDName, upper, passwd) != 1) return true;
    return passwd.compare(0, passwd.find(':'), name) == 0;
}

int get_line_build(KESTUSERDB *db, const char *path, KESTBDB *file) {
    int kept = 0;
    std::string after;
    // kestuser.conf's index and comment lines are written anew by every dump.
    const bool header_comments = std::strcmp(path, kest::user::kKestUser) == 0;
    return for_each_line(path, [db, path, file, header_comments, &kept, &after](const std::string &line) {
        if (line.empty() || (line[0] == '#' && header_comments)) return true;
        auto keep = [&] { return kest::account::keep_line(file, path, ++kept, after, line) == 0; };
        if (line[0] == '#' || line.find('\0') != std::string::npos) return keep();
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            kest_syslog(LOG_ERR, "%s:%d %s format error, user name = %s", KEST_HERE, path, line.c_str());
            return keep();
        }
        std::string upper;
        const std::string name = line.substr(0, colon);
        if (!storable_name(file, name, upper, KEST_USER_UPPER_NAME_SIZE) || !names_passwd_owner(db, upper, name))
            return keep();
        after = upper;
        return kest::user::set_text(file, upper, line) == 0;
    });
}

}  // namespace

extern "C" int KESTUserDBBuild(KESTUSERDB *pDb) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Taken before anything is read: a text file replaced or edited while
    // it is read no longer matches, and the next check builds again.
    kest::user::TextStamps stamps;
    if (kest::user::take_text_stamps(stamps) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (passwd_build(pDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDBPasswdBuild() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (next_uid_build(pDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDBNextUidBuild() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (kest::user::domain_build(pDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDBDomainBuild() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        // The local accounts stand without the domain ones; the event log
        // tells the administrator.
        int logged = std::system("/usr/kest/bin/kestlogset1 sys err 0x1180050A");
        (void)logged;
    }
    if (get_line_build(pDb, kest::user::kShadow, pDb->pPWDShadow) != 0 ||
        get_line_build(pDb, kest::user::kKestUser, pDb->pPWDKestser) != 0 ||
        get_line_build(pDb, kest::user::kSmbPasswd, pDb->pPWDSMB) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (kest::user::store_text_stamps(pDb, stamps) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
