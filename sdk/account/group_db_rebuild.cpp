// Building a new set of group record files and putting it in place of the
// live one.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sdk/account/record_file_rename.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The renames replace the live files one by one, name first.
constexpr const char *kRenameOrder[] = {".name.0844", ".desc.0844", ".id.0844"};

}  // namespace

extern "C" int KESTGroupDBRebuild(void) {
    char new_path[4096];
    char live_path[4096];
    // Files left by a rebuild that was cut short hold a partial set: the new
    // set is always built from the text files.
    for (const auto &file : kest::group::kSetFiles) {
        if (!kest::group::set_file_path(SZ_GROUP_DB_TMP_PREFIX, file.suffix, new_path)) return -1;
        ::unlink(new_path);
    }
    kest::account::GroupSet fresh;
    if (KESTGroupDBOpenFile(&fresh.ref(), SZ_GROUP_DB_TMP_PREFIX) != 1) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Closed, so written out completely, before any of it becomes live.
    KESTGroupDBClose(fresh.release());
    kest::account::GroupSet old;
    struct stat status;
    if (::stat(SZ_GROUP_DB_PREFIX ".name.0844", &status) == 0 && KESTGroupDBOpenFile(&old.ref(), SZ_GROUP_DB_PREFIX) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBOpenFile(&pGroupDbOld) Error, KLIBError=(0x%04X)", KEST_HERE,
                    KLIBErrGet());
        return -1;
    }
    for (const char *suffix : kRenameOrder) {
        if (!kest::group::set_file_path(SZ_GROUP_DB_TMP_PREFIX, suffix, new_path) ||
            !kest::group::set_file_path(SZ_GROUP_DB_PREFIX, suffix, live_path)) {
            return -1;
        }
        if (kest::account::rename_record_file(new_path, live_path) != 0) return -1;
    }
    if (old.get() && KESTBDbDeprecatedSet(old.get()->pGRPName, 1) != 0) return -1;
    return 0;
}
