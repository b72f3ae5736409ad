// Keeping the share record file in line with smb.conf.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sdk/account/record_file_rename.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Builds a new record file from smb.conf and renames it over the live one.
int rebuild() {
    // A file left by a rebuild that was cut short holds a partial build.
    ::unlink(SZ_SHARE_DB_TMP);
    kest::account::ShareSet fresh;
    if (KESTShareDBOpenFile(&fresh.ref(), SZ_SHARE_DB_TMP) != 1) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Closed, so written out completely, before it becomes live.
    KESTShareDBClose(fresh.release());
    return kest::account::rename_record_file(SZ_SHARE_DB_TMP, SZ_SHARE_DB);
}

}  // namespace

extern "C" int KESTShareDBCheckAndRebuild(KESTSHAREDB **ppShareDb) {
    if (!ppShareDb || !*ppShareDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const kest::bdb::SetFile files[] = {{(*ppShareDb)->pBDb, SZ_SHARE_DB, SZF_SMB_CONF}};
    auto reopen = [ppShareDb] {
        if (KESTShareDBOpenFile(ppShareDb, SZ_SHARE_DB) >= 0) return 0;
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    };
    return kest::bdb::check_and_rebuild(files, rebuild, reopen);
}
