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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/kept_line.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/file/text_lines.hpp"
#include "sdk/support/errno_text.hpp"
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

// Whether a gid field is a whole number a gid can be.
bool gid_of(const char *field, const char *end, int &gid) {
    if (field == end) return false;
    char *stop = nullptr;
    errno = 0;
    long value = std::strtol(field, &stop, 10);
    if (stop != end || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
    gid = static_cast<int>(value);
    return true;
}

// Stores one group line of /etc/group (`line` is changed). Returns 1 when
// stored with its upper name in `upper`, 0 when the set cannot hold it as a
// group (it is kept as it is), or -1.
int store_group_line(KESTGROUPDB *group_db, KESTUSERDB *user_db, char *line, std::string &stored_upper,
                     char *&members, int &members_size) {
    char *first = std::strchr(line, ':');
    char *second = first ? std::strchr(first + 1, ':') : nullptr;
    char *third = second ? std::strchr(second + 1, ':') : nullptr;
    // Compat entries and names with a backslash are no local groups.
    if (!first || first == line || !third || *line == '+' || *line == '-') return 0;
    int gid = 0;
    if (!gid_of(second + 1, third, gid)) return 0;
    *first = '\0';
    char upper[kest::group::kUpperStoreSize];
    int upper_length = std::strchr(line, '\\') ? -1 : kest::account::upper_key(line, upper, sizeof upper);
    *first = ':';
    // A name that cannot be keyed could never be looked up; a name another
    // line holds in another letter case would replace that group.
    if (upper_length < 0) return 0;
    DBT held;
    if (int found = kest::bdb::find(group_db->pGRPName, upper, upper_length, held); found != 0) return found > 0 ? 0 : -1;
    *third = '\0';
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
    stored_upper.assign(upper);
    return 1;
}

// Calls `store` with every line of `path`; returns 0, or -1 (0x0900,
// 0x0A00, or what `store` left when it returned false).
template <typename Store>
int for_each_line(const char *path, Store store) {
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return kest::file::for_each_text_line(in.get(), store);
}

int build_groups(KESTGROUPDB *group_db) {
    kest::account::UserSet users{KESTUserDBOpen()};
    if (!users.get()) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    UniqueMalloc<char> members;
    int members_size = 0;
    bool have_index = false;
    long index = 0;
    int kept = 0;
    std::string after;
    int result = for_each_line(SZF_GROUP, [&](const std::string &text) {
        if (text.empty()) return true;
        auto keep = [&] { return kest::account::keep_line(group_db->pGRPName, SZF_GROUP, ++kept, after, text) == 0; };
        if (text.find('\0') != std::string::npos) return keep();
        std::string line = text;
        // The index line is written anew by every dump.
        if (!have_index && index_line_gid(line.c_str(), index)) {
            have_index = true;
            if (line[0] == '#') return true;
        }
        if (line[0] == '#') return keep();
        std::string upper;
        int stored = store_group_line(group_db, users.get(), line.data(), upper, members.ref(), members_size);
        if (stored < 0) return false;
        if (stored == 0) return keep();
        after = upper;
        return true;
    });
    if (result != 0) return -1;
    int32_t current = 0;    if (have_index && index >= KEST_GROUP_GID_MIN && index <= KEST_GROUP_GID_MAX) {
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
        kest_syslog(LOG_ERR, "%s:%d fopen(%s) failed. errno=%s", KEST_HERE, SZF_DOMAIN_GROUP,
                    kest::errno_text(errno).c_str());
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
    int kept = 0;
    std::string after;
    return for_each_line(SZF_GROUP_DESC, [&](const std::string &line) {
        if (line.empty()) return true;
        auto keep = [&] {
            return kest::account::keep_line(group_db->pGRPDesc, SZF_GROUP_DESC, ++kept, after, line) == 0;
        };
        size_t colon = line.find(':');
        if (line[0] == '#' || line.find('\0') != std::string::npos) return keep();
        if (colon == std::string::npos) {
            kest_syslog(LOG_ERR, "%s:%d %s format error, group name = %s", KEST_HERE, SZF_GROUP_DESC, line.c_str());
            return keep();
        }
        char upper[kest::group::kUpperStoreSize];
        int upper_length = kest::account::upper_key(line.substr(0, colon).c_str(), upper, sizeof upper);
        if (upper_length < 0) {
            kest_syslog(LOG_ERR, "%s:%d %s format error, group name = %s", KEST_HERE, SZF_GROUP_DESC, line.c_str());
            return keep();
        }
        DBT held;
        if (int found = kest::bdb::find(group_db->pGRPDesc, upper, upper_length, held); found != 0)
            return found > 0 && keep();
        if (KESTBDbSet(group_db->pGRPDesc, upper, upper_length, line.c_str(), static_cast<int>(line.size()) + 1) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTBDbSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return false;
        }
        after = upper;
        return true;
    });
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
