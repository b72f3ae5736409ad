// A share record from a section of smb.conf.
#include <kest/error.h>
#include <kest/group.h>
#include <kest/share.h>
#include <kest/str.h>
#include <kest/user.h>
#include <syslog.h>

#include <cstring>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/share_access.hpp"
#include "sdk/account/share_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::UniqueMalloc;

// The lists in the order that decides the access type when one of them
// names the group "users", with the type each then gives.
struct ListKey {
    const char *key;
    char *KESTSHARE::*field;
    int type;
};
// The first list that names "@users" fixes the type, so this order is a precedence: invalid users
// beats write list, which beats read list.
constexpr ListKey kLists[] = {
    {"invalid users", &KESTSHARE::szInvalidUsers, KEST_SHARE_NO_ACCESS},
    {"write list", &KESTSHARE::szWriteList, KEST_SHARE_READ_WRITE},
    {"read list", &KESTSHARE::szReadList, KEST_SHARE_READ_ONLY},
};

// Matches "@users" only as a whole comma-separated entry. In "@users2,@users" the first hit fails
// the end test, because the next byte is '2'. The search then moves 6 bytes on and finds the
// second hit, which follows a comma and ends at the NUL.
bool names_all_users(const char *list) {
    for (const char *at = list; (at = std::strstr(at, "@users")) != nullptr; at += 6) {
        bool starts = at == list || at[-1] == ',';
        bool ends = at[6] == '\0' || at[6] == ',';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

namespace kest::share {

KESTSHARE *alloc_from_conf(const char *section, const KLIBSzHash *conf, KESTGROUPDB *group_db, KESTUSERDB *user_db) {
    if (!section || !conf || !group_db || !user_db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    // Zero-initialised, so every string field left unset stays null, and KESTShareAlloc reads a
    // null as the empty text.
    KESTSHARE share{};
    // The share points into these buffers, so they must live until KESTShareAlloc has copied the
    // texts into its own block.
    UniqueMalloc<char> lists[3];
    int type = 0;
    for (size_t i = 0; i < std::size(kLists); ++i) {
        const char *written = SzKLIBSzHashGetValue(conf, kLists[i].key);
        int size = 0;
        // A missing key is expanded as "". A failed expansion is logged and the list is left
        // empty, rather than failing the whole share.
        if (KESTUserGetValidUserList2(written ? written : "", &lists[i].ref(), &size, group_db, user_db) != 0) {
            kest_syslog(LOG_NOTICE, "%s:%d KESTUserGetValidUserList2 error. sz[%d]=[%s]", KEST_HERE, static_cast<int>(i),
                        written ? written : "");
            lists[i].reset();
        }
        share.*kLists[i].field = lists[i] ? lists[i].get() : const_cast<char *>("");
        if (!type && names_all_users(share.*kLists[i].field)) type = kLists[i].type;
    }
    // Type 0 means no list named "@users". In that case "guest ok" and "writeable" decide, and an
    // unknown pair is logged and taken as read-only.
    if (!type) {
        const char *guest_ok = SzKLIBSzHashGetValue(conf, "guest ok");
        const char *writeable = SzKLIBSzHashGetValue(conf, "writeable");
        type = type_from_conf(guest_ok, writeable);
        if (type < 0) {
            kest_syslog(LOG_ERR, "%s:%d errno=%d unknown error!! guest ok = %s, writeable = %s", KEST_HERE,
                        KLIBErrGet(), guest_ok ? guest_ok : "NULL", writeable ? writeable : "NULL");
            type = KEST_SHARE_READ_ONLY;
        }
    }
    const char *browseable = SzKLIBSzHashGetValue(conf, "browseable");
    const char *ftp_write_only = SzKLIBSzHashGetValue(conf, "ftp write only");
    share.fType = type;
    // browseable stays on unless the value is exactly "no", while ftpWriteOnly is set only by
    // exactly "yes".
    share.browseable = !(browseable && std::strcmp(browseable, "no") == 0);
    share.ftpWriteOnly = ftp_write_only && std::strcmp(ftp_write_only, "yes") == 0;
    // The name, comment and path are pointed to, not copied here. KESTShareAlloc copies them and
    // refuses a bad name, a relative or missing path, or a line break.
    share.szName = const_cast<char *>(section);
    share.szComment = SzKLIBSzHashGetValue(conf, "comment");
    share.szPath = SzKLIBSzHashGetValue(conf, "path");
    return KESTShareAlloc(&share);
}

}  // namespace kest::share

// If either set fails to open, the call fails with ERR_KLIB_OPEN before the section is read.
extern "C" KESTSHARE *KESTShareAllocFromConf(const char *szSection, const KLIBSzHash *pConf) {
    kest::account::GroupSet groups{KESTGroupDBOpen()};
    kest::account::UserSet users{KESTUserDBOpen()};
    if (!groups.get() || !users.get()) {
        KEST_ERR(ERR_KLIB_OPEN);
        return nullptr;
    }
    return kest::share::alloc_from_conf(szSection, pConf, groups.get(), users.get());
}
