// Storing a group, as a new one or in place of a stored one.
#include <grp.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <strings.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "sdk/account/account_name.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Removes the group stored under the old name and carries its description
// over to the new name. `keep_gid` tells whether the gid record stays (a
// system group rewritten under its own name). Returns 0, or -1.
int replace_old(KESTGROUPDB *group_db, const char *old_upper, int old_length, const char *new_upper,
                int new_length, const KESTGROUP *group, bool &keep_gid) {
    kest::account::RecordBuffer description;
    bool has_description =
        KESTBDbGet(group_db->pGRPDesc, old_upper, old_length, &description.data, &description.size) == 0;
    if (!has_description && KLIBErrGet() != ERR_KLIB_NOT_FOUND) return -1;
    has_description = has_description && description.is_text();
    if (KESTGroupDBDelete(group_db, old_upper, old_length) != 0) {
        // "users" is every user's primary group: it is never rewritten.
        bool same = old_length == new_length && std::memcmp(old_upper, new_upper, static_cast<size_t>(new_length)) == 0;
        if (KLIBErrGet() != ERR_KEST_GROUP_SYSTEM || !same || strcasecmp(group->szName, "users") == 0) return -1;
        keep_gid = true;
    }
    if (!has_description) return 0;
    const char *rest = std::strchr(description.text(), ':');
    kest::UniqueMalloc<char> line;
    if (asprintf(&line.ref(), "%s%s", group->szName, rest ? rest : ":") < 0) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    return KESTBDbSet(group_db->pGRPDesc, new_upper, new_length, line.get(),
                      static_cast<int>(std::strlen(line.get())) + 1);
}

}  // namespace

extern "C" int KESTGroupDBSet(KESTGROUPDB *pGroupDb, const char *szOldUpper, int cbOldUpper, KESTGROUP *pGroup) {
    if (!pGroupDb || !pGroup || !pGroup->szName || (szOldUpper && cbOldUpper <= 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // A domain group's name holds a backslash, which no valid name does: only
    // local groups are ever written.
    if (!kest::account::name_is_valid(pGroup->szName, KEST_GROUP_NAME_MAX_CHARS)) {
        KEST_ERR(ERR_KEST_GROUP_INVALID_NAME);
        return -1;
    }
    char upper[kest::group::kUpperStoreSize];
    int upper_length = kest::account::upper_key(pGroup->szName, upper, sizeof upper);
    if (upper_length < 0) {
        kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper failed, str=%s.", KEST_HERE, pGroup->szName);
        return -1;
    }
    bool keep_gid = false;
    if (szOldUpper &&
        replace_old(pGroupDb, szOldUpper, cbOldUpper, upper, upper_length, pGroup, keep_gid) != 0) {
        return -1;
    }
    struct group unix_group = {};
    kest::UniqueMalloc<char> line;
    int line_size = 0;
    int line_length = 0;
    if (KESTGroupToUnixGroup(pGroup, &unix_group) != 0 ||
        (line_length = KESTGroupDBPackFromUnix(&unix_group, &line.ref(), &line_size)) < 0) {
        return -1;
    }
    if (KESTBDbSet(pGroupDb->pGRPName, upper, upper_length, line.get(), line_length) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pGRPName failed, str=%s. kesterr=0x%04X", KEST_HERE, upper,
                    KLIBErrGet());
        return -1;
    }
    if (keep_gid) return 0;
    kest::group::GidKey key = kest::group::gid_key(pGroup->gid);
    if (KESTBDbSet(pGroupDb->pGRPGID, key.text, key.length, upper, upper_length) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet pGRPGID failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
