// The mail submission group "smmsp" must hold "admin", so that mail the
// administrator's jobs send can be queued.
#include <syslog.h>

#include <kest/error.h>
#include <kest/file.h>

#include <string>
#include <string_view>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

constexpr const char *kGroupFile = "/etc/group";
constexpr const char *kSmmspKey = "smmsp:";

// True when the comma-separated `members` name `member` (a member called
// "sysadmin" does not name "admin").
bool names_member(std::string_view members, std::string_view member) {
    while (true) {
        size_t comma = members.find(',');
        if (members.substr(0, comma) == member) return true;
        if (comma == std::string_view::npos) return false;
        members.remove_prefix(comma + 1);
    }
}

}  // namespace

void CheckAndUpdateSmmspGroup(void) {
    char line[1024] = "";
    if (KLIBFileGetLine(kGroupFile, kSmmspKey, line, sizeof line, OP_FIND_PREFIX) <= 0) {
        kest_syslog(LOG_ERR, "%s (%s):%d KLIBFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]",
                    kUPDTSourceName, __func__, __LINE__, kGroupFile, kSmmspKey, KLIBErrGet());
        return;
    }
    // name:password:gid:members
    std::string updated(line);
    size_t members_at = 0;
    for (int colon = 0; colon < 3; ++colon) {
        members_at = updated.find(':', members_at);
        if (members_at == std::string::npos) {
            kest_syslog(LOG_ERR, "%s (%s):%d malformed group line! file=[%s] key=[%s]", kUPDTSourceName, __func__,
                        __LINE__, kGroupFile, kSmmspKey);
            return;
        }
        ++members_at;
    }
    std::string_view members = std::string_view(updated).substr(members_at);
    if (names_member(members, "admin")) return;

    // "nobody" stays the last member; every other member is kept.
    constexpr std::string_view kNobody = "nobody";
    if (members.empty()) {
        updated += "admin";
    } else if (members == kNobody || members.ends_with(",nobody")) {
        updated.insert(updated.size() - kNobody.size(), "admin,");
    } else {
        updated += ",admin";
    }
    if (KLIBFileSetLine(kGroupFile, kSmmspKey, updated.c_str(), OP_FIND_PREFIX) < 0)
        kest_syslog(LOG_ERR, "%s (%s):%d KLIBFileSetLine() write %s failed! key=[%s] errno=[0x%04X]",
                    kUPDTSourceName, __func__, __LINE__, kGroupFile, kSmmspKey, KLIBErrGet());
}
