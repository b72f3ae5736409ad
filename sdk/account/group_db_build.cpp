// Building the group record files from "/etc/group", the domain group list
// and "/etc/group_desc".
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/smb.h>
#include <kest/unicode.h>
#include <kest/user.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::UniqueFile;
using kest::UniqueMalloc;

// Cuts a line read from a text file at its newline.
void cut_newline(char *line) { line[std::strcspn(line, "\n")] = '\0'; }

// The gid counter of an index line "#$_@GID__INDEX@_$n$" (the text from the
// line's first '#' on). False when the line is none.
bool index_line_gid(const char *line, long &gid) {
    const char *mark = std::strchr(line, '#');
    constexpr char kPrefix[] = "#$" SZ_GROUP_GID_INDEX "$";
    if (!mark || std::strncmp(mark, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char *digits = mark + sizeof kPrefix - 1;
    char *end = nullptr;
    errno = 0;
    gid = std::strtol(digits, &end, 10);
    return end != digits && *end == '$' && errno == 0;
}

// Stores one group line of /etc/group. Returns 0 (also for a line that is
// skipped), or -1.
int store_group_line(KESTGROUPDB *group_db, KESTUSERDB *user_db, char *line, char *&members, int &members_size) {
    char *first = std::strchr(line, ':');
    char *second = first ? std::strchr(first + 1, ':') : nullptr;
    char *third = second ? std::strchr(second + 1, ':') : nullptr;
    if (!first || first == line || !third) return 0;
    const char *gid_field = second + 1;
    int gid = std::atoi(gid_field);
    if (gid == 0 && *gid_field != '0') {
        kest_syslog(LOG_ERR, "%s:%d gid of [%s] is not a number", KEST_HERE, line);
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    *third = '\0';
    *first = '\0';
    char upper[kest::group::kUpperStoreSize];
    int upper_length = kest::account::upper_key(line, upper, sizeof upper);
    *first = ':';
    if (upper_length < 0) {
        // No key can be made for it, so it could never be looked up.
        kest_syslog(LOG_ERR, "%s:%d group name of [%s] cannot be a key, line skipped", KEST_HERE, line);
        return 0;
    }
    if (KESTUserGetValidUserList2(third + 1, &members, &members_size, nullptr, user_db) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserGetValidUserList2() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    UniqueMalloc<char> value;
    if (asprintf(&value.ref(), "%s:%s", line, members) < 0) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    kest::group::GidKey key = kest::group::gid_key(gid);
    int value_length = static_cast<int>(std::strlen(value.get())) + 1;
    if (KESTBDbSet(group_db->pGRPName, upper, upper_length, value.get(), value_length) != 0 ||
        KESTBDbSet(group_db->pGRPGID, key.text, key.length, upper, upper_length) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

int build_groups(KESTGROUPDB *group_db) {
    UniqueFile in(std::fopen(SZF_GROUP, "re"));
    if (!in) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::account::UserSet users{KESTUserDBOpen()};
    if (!users.get()) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::file::LineReader reader(in.get());
    UniqueMalloc<char> members;
    int members_size = 0;
    bool have_index = false;
    long index = 0;
    while (reader.next()) {
        char *line = reader.data();
        cut_newline(line);
        if (!have_index) have_index = index_line_gid(line, index);
        if (*line == '#') continue;
        if (store_group_line(group_db, users.get(), line, members.ref(), members_size) != 0) return -1;
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    int32_t current = 0;
    if (have_index && index >= KEST_GROUP_GID_MIN && index <= KEST_GROUP_GID_MAX) {
        current = static_cast<int32_t>(index);
    } else if (kest::group::largest_gid(group_db, current) != 0) {
        return -1;
    }
    return kest::bdb::set_int_marker(group_db->pGRPGID, kest::group::kCurrentGidKey, kest::group::kCurrentGidKeyLength,
                                     current);
}

int build_domain_groups(KESTGROUPDB *group_db) {
    char domain[KEST_SMB_DOMAIN_NAME_SIZE];
    int is_domain = 0;
    int running = 0;
    if (KESTSmbGlobalQuery(domain, sizeof domain, &is_domain, &running) != 0 || !is_domain || !running) return 0;
    UniqueFile in(std::fopen(SZF_DOMAIN_GROUP, "re"));
    if (!in) {
        kest_syslog(LOG_ERR, "%s:%d fopen(%s) failed. errno=%s", KEST_HERE, SZF_DOMAIN_GROUP, std::strerror(errno));
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::file::LineReader reader(in.get());
    int stored = 0;
    while (reader.next()) {
        char *line = reader.data();
        cut_newline(line);
        char *last = std::strrchr(line, ':');
        if (!last) continue;
        *last = '\0';
        char upper[kest::group::kUpperDomainSize];
        int upper_length = kest::account::upper_key(line, upper, sizeof upper);
        if (upper_length < 0) return -1;
        UniqueMalloc<char> value;
        if (asprintf(&value.ref(), "%s:x:-1:", line) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        if (KESTBDbSet(group_db->pGRPName, upper, upper_length, value.get(),
                       static_cast<int>(std::strlen(value.get())) + 1) != 0) {
            return -1;
        }
        ++stored;
    }
    if (stored == 0) kest_syslog(LOG_ERR, "%s:%d domain group build nothing", KEST_HERE);
    return KESTBDbDomainExpireTimeSet(group_db->pGRPName);
}

int build_descriptions(KESTGROUPDB *group_db) {
    UniqueFile in(std::fopen(SZF_GROUP_DESC, "re"));
    if (!in) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        char *line = reader.data();
        cut_newline(line);
        if (*line == '#') continue;
        char *colon = std::strchr(line, ':');
        if (!colon) {
            kest_syslog(LOG_ERR, "%s:%d %s format error, group name = %s", KEST_HERE, SZF_GROUP_DESC, line);
            continue;
        }
        *colon = '\0';
        char upper[kest::group::kUpperStoreSize];
        int upper_length = kest::account::upper_key(line, upper, sizeof upper);
        *colon = ':';
        if (upper_length < 0) {
            kest_syslog(LOG_ERR, "%s:%d %s format error, group name = %s", KEST_HERE, SZF_GROUP_DESC, line);
            continue;
        }
        if (KESTBDbSet(group_db->pGRPDesc, upper, upper_length, line, static_cast<int>(std::strlen(line)) + 1) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTBDbSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        }
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTGroupDBBuild(KESTGROUPDB *pGroupDb) {
    if (!pGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Taken before anything is read: a text file changed while it is read
    // no longer matches, and the next check builds again.
    kest::group::TextStamps stamps;
    if (kest::group::take_text_stamps(stamps) != 0) return -1;
    if (build_groups(pGroupDb) != 0) return -1;
    if (build_domain_groups(pGroupDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d GroupDBDomainBuild() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        // The local groups stand without the domain's; the event log says so.
        if (std::system("/usr/kest/bin/kestlogset1 sys err 0x1180050A") != 0) {
            kest_syslog(LOG_ERR, "%s:%d cannot log the domain group failure", KEST_HERE);
        }
    }
    if (build_descriptions(pGroupDb) != 0) return -1;
    return kest::group::store_text_stamps(pGroupDb, stamps);
}
