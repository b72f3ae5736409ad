// The sync times of the group record files: the modification times of the
// text files they mirror.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// The modification time of `stream`, or of the file `path` when the stream
// is NULL. Returns 0, or -1.
int modification_time(FILE *stream, const char *path, time_t &mtime) {
    kest::UniqueFile opened;
    if (!stream) {
        opened.reset(std::fopen(path, "re"));
        if (!opened) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        stream = opened.get();
    }
    struct stat status;
    if (::fstat(::fileno(stream), &status) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KEST_HERE, path, saved);
        KEST_ERR(ERR_KLIB_STAT);
        return -1;
    }
    mtime = status.st_mtime;
    return 0;
}

int store(KESTBDB *file, time_t mtime) {
    if (KESTBDbConfSyncTimeSet(file, mtime) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbConfSyncTimeSet() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int GroupDbConfSyncTimeSet(KESTGROUPDB *pGroupDb, FILE *pGroup, FILE *pDesc) {
    if (!pGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    time_t group_time = 0;
    time_t desc_time = 0;
    if (modification_time(pGroup, SZF_GROUP, group_time) != 0 || modification_time(pDesc, SZF_GROUP_DESC, desc_time) != 0)
        return -1;
    if (store(pGroupDb->pGRPName, group_time) != 0 || store(pGroupDb->pGRPGID, group_time) != 0 ||
        store(pGroupDb->pGRPDesc, desc_time) != 0) {
        return -1;
    }
    return 0;
}
