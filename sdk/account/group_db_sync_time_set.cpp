// The sync times and text stamps of the group record files: which
// "/etc/group" and "/etc/group_desc" they mirror.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The status of `stream`, or of the file `path` when the stream is NULL.
int text_status(FILE *stream, const char *path, struct stat &status) {
    // With a stream, fstat stamps the file actually being read, not whatever the path names now. A
    // missing file maps to the open error and any other failure to the stat error, with errno
    // logged.
    int result = stream ? ::fstat(::fileno(stream), &status) : ::stat(path, &status);
    if (result != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KEST_HERE, path, saved);
        KEST_ERR(saved == ENOENT ? ERR_KLIB_OPEN : ERR_KLIB_STAT);
        return -1;
    }
    return 0;
}

}  // namespace

namespace kest::group {

// Stamps both text files by path and returns 0 only if both succeed; it stops at the first
// failure.
int take_text_stamps(TextStamps &stamps) {
    return text_status(nullptr, SZF_GROUP, stamps.group) == 0 && text_status(nullptr, SZF_GROUP_DESC, stamps.desc) == 0
               ? 0
               : -1;
}

// The name and gid files both take the /etc/group stamp, while the desc file takes the description
// stamp. It stops at the first file that fails, so earlier files may already hold the new stamp.
int store_text_stamps(KESTGROUPDB *group_db, const TextStamps &stamps) {
    if (kest::bdb::set_text_stamp(group_db->pGRPName, &stamps.group) != 0 ||
        kest::bdb::set_text_stamp(group_db->pGRPGID, &stamps.group) != 0 ||
        kest::bdb::set_text_stamp(group_db->pGRPDesc, &stamps.desc) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbConfSyncTimeSet() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

// Flushes each file in kSetFiles order and stops at the first failure.
int sync_set(KESTGROUPDB *group_db) {
    for (const auto &file : kSetFiles)
        if (kest::bdb::sync(group_db->*file.field) != 0) return -1;
    return 0;
}

}  // namespace kest::group

// Callers may pass the streams they read the text from; a NULL stream falls back to that file's
// path.
extern "C" int GroupDbConfSyncTimeSet(KESTGROUPDB *pGroupDb, FILE *pGroup, FILE *pDesc) {
    if (!pGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::group::TextStamps stamps;
    if (text_status(pGroup, SZF_GROUP, stamps.group) != 0 || text_status(pDesc, SZF_GROUP_DESC, stamps.desc) != 0)
        return -1;
    return kest::group::store_text_stamps(pGroupDb, stamps);
}
