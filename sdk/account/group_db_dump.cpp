// Writing "/etc/group" and "/etc/group_desc" from the group record files.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/str.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/group_line.hpp"
#include "sdk/account/kept_line.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/account/text_file_rewrite.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::UniqueMalloc;
using kest::account::RecordBuffer;

// Loads every record of a file (markers left out) into a map: upper name ->
// line. Returns 0, or -1.
int load(KESTBDB *file, UniqueMalloc<KLIBSzHash> &map) {
    map.reset(PslKLIBSzHashAlloc(0));
    if (!map) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    RecordBuffer key;
    RecordBuffer value;
    KESTBDbCursorSetType(file, KEST_BDB_CUR_FIRST);
    while (KESTBDbCursorGet(file, 1, &key.data, &key.size, &value.data, &value.size) == 0) {
        KESTBDbCursorSetType(file, KEST_BDB_CUR_NEXT);
        if (!key.is_text() || !value.is_text()) continue;
        if (KLIBSzHashSetValue(&map.ref(), key.text(), value.text()) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
    }
    return KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS ? 0 : -1;
}

// Writes the group line as "/etc/group" holds it: the stored members,
// framed by "nobody" above gid 65535 whether the line came from a build or
// from a write.
bool write_group(FILE *out, const char *stored_line) {
    UniqueMalloc<KESTGROUP> group;
    if (KESTGroupDBUnpack(stored_line, &group.ref()) != 0) return false;
    UniqueMalloc<char> members;
    int members_size = 0;
    int count = 0;
    while (group.get()->ppMembers[count]) ++count;
    if (count > 0 && KLIBStrJoin(group.get()->ppMembers, count, ",", &members.ref(), &members_size) != 0) return false;
    UniqueMalloc<char> line;
    int line_size = 0;
    if (kest::account::format_group_line(group.get()->szName, group.get()->gid, members ? members.get() : "",
                                         &line.ref(), &line_size) < 0) {
        return false;
    }
    return kest::file::write_line(out, line.get());
}

// Writes the groups in gid order. Returns 0, or -1.
int write_groups(KESTGROUPDB *group_db, FILE *group_out, FILE *desc_out) {
    UniqueMalloc<KLIBSzHash> lines;
    UniqueMalloc<KLIBSzHash> descriptions;
    if (load(group_db->pGRPName, lines) != 0 || load(group_db->pGRPDesc, descriptions) != 0) return -1;
    int32_t current = 0;
    if (kest::bdb::get_int_marker(group_db->pGRPGID, kest::group::kCurrentGidKey, kest::group::kCurrentGidKeyLength,
                                  current) != 0) {
        return -1;
    }
    if (std::fprintf(group_out, "#$%s$%d$\n", SZ_GROUP_GID_INDEX, current) < 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    // Lines the set could not hold go back after the line they followed.
    kest::account::KeptLineWriter kept_groups;
    kest::account::KeptLineWriter kept_descriptions;
    if (kept_groups.load(group_db->pGRPName) != 0 || kept_descriptions.load(group_db->pGRPDesc) != 0) return -1;
    if (!kept_groups.write_after(group_out, "") || !kept_descriptions.write_after(desc_out, "")) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    RecordBuffer gid;
    RecordBuffer upper;
    KESTBDbCursorSetType(group_db->pGRPGID, KEST_BDB_CUR_FIRST);
    while (KESTBDbCursorGet(group_db->pGRPGID, 1, &gid.data, &gid.size, &upper.data, &upper.size) == 0) {
        KESTBDbCursorSetType(group_db->pGRPGID, KEST_BDB_CUR_NEXT);
        if (!upper.is_text() || std::strchr(upper.text(), '\\')) continue;
        const char *line = SzKLIBSzHashGetValue(lines.get(), upper.text());
        if (!line) {
            kest_syslog(LOG_ERR, "%s:%d SzKLIBSzHashGetValue(%s) failed", KEST_HERE, upper.text());
            KEST_ERR(ERR_KLIB_NOT_FOUND);
            return -1;
        }
        const char *description = SzKLIBSzHashGetValue(descriptions.get(), upper.text());
        if (!write_group(group_out, line) || !kept_groups.write_after(group_out, upper.text()) ||
            (description && !kest::file::write_line(desc_out, description)) ||
            !kept_descriptions.write_after(desc_out, upper.text())) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    if (KLIBErrGet() != ERR_KLIB_NO_MORE_RECORDS) return -1;
    if (!kept_groups.write_rest(group_out, SZF_GROUP) || !kept_descriptions.write_rest(desc_out, SZF_GROUP_DESC)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTGroupDBDump(KESTGROUPDB *pGroupDb) {
    if (!pGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Both files are replaced by a rename only: a reader, or a dump cut
    // short, never sees a partly written file.
    kest::file::SafeRewrite group_file;
    kest::file::SafeRewrite desc_file;
    if (kest::account::begin_dump(group_file, SZF_GROUP) != 0 || kest::account::begin_dump(desc_file, SZF_GROUP_DESC) != 0)
        return -1;
    if (write_groups(pGroupDb, group_file.out(), desc_file.out()) != 0) return -1;
    if (kest::account::flush_dump(group_file) != 0 || kest::account::flush_dump(desc_file) != 0) return -1;
    // The record files hold the change before either text file does, and
    // both text files change together (see account_commit.hpp).
    if (group_file.prepare() != 0 || desc_file.prepare() != 0 || kest::group::sync_set(pGroupDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", KEST_HERE, errno);
        return -1;
    }
    kest::file::SafeRewrite *const ordered[] = {&group_file, &desc_file};
    if (kest::account::commit_text_files(kest::group::kCommitIntent, ordered) != 0) {
        kest_syslog(LOG_ERR, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", KEST_HERE, errno);
        return -1;
    }
    const kest::group::TextStamps stamps{group_file.written(), desc_file.written()};
    if (kest::group::store_text_stamps(pGroupDb, stamps) != 0 || kest::group::sync_set(pGroupDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d GroupDbConfSyncTimeSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
