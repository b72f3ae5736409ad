// Loading the domain users of a Windows domain member.
#include <kest/smb.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr int kDomainNameSize = 64;
constexpr int kDomainUpperSize = 984;

}  // namespace

namespace kest::user {

int domain_build(KESTUSERDB *db) {
    char domain[kDomainNameSize] = {};
    int is_domain = 0, running = 0;
    // A failed query, a host that is not a domain member, or a service that is not running loads
    // nothing and is not an error.
    if (KESTSmbGlobalQuery(domain, sizeof domain, &is_domain, &running) != 0 || !is_domain || !running) return 0;
    UniqueFile in(std::fopen(kDomainUser, "re"));
    if (!in) {
        kest_syslog(LOG_ERR, "%s:%d fopen(%s) failed. errno=%s", KEST_HERE, kDomainUser,
                    kest::errno_text(errno).c_str());
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::file::LineReader reader(in.get());
    int stored = 0;
    while (reader.next()) {
        std::string line(reader.line());
        // The name is everything before the last colon, so a name holding colons keeps them.
        size_t colon = line.rfind(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon), upper;
        // The first name that cannot be upper-cased stops the load, and the entries already stored
        // stay.
        if (!upper_name(name.c_str(), upper, kDomainUpperSize)) return -1;
        // Domain users get only a name record with a placeholder line, password x and uid and gid
        // -1, and no uid record.
        if (set_text(db->pPWDName, upper, name + ":x:-1:-1:::") != 0) return -1;
        ++stored;
    }
    // An empty list is only logged; the expiry time is still set.
    if (stored == 0) kest_syslog(LOG_ERR, "%s:%d domain user build nothing", KEST_HERE);
    return KESTBDbDomainExpireTimeSet(db->pPWDName);
}

}  // namespace kest::user
