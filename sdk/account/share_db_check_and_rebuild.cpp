// Keeping the share record file in line with smb.conf.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/record_file_rename.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Builds a new record file from smb.conf and renames it over the live one.
// Readers rebuild under a shared lock, so each builds into a file of its
// own and only the renames meet.
int rebuild() {
    if (kest::account::recover_commit(kest::share::kCommitIntent, kest::share::kDumpTargets) != 0) return -1;
    const std::string path = kest::account::rebuild_prefix(SZ_SHARE_DB_TMP);
    ::unlink(path.c_str());
    kest::account::ShareSet fresh;
    if (KESTShareDBOpenFile(&fresh.ref(), path.c_str()) != 1) {
        int code = KLIBErrGet();
        ::unlink(path.c_str());
        KEST_ERR(code ? code : ERR_KLIB_OPEN);
        return -1;
    }
    // Written out completely before it becomes live.
    if (kest::bdb::sync(fresh.get()->pBDb) != 0) {
        int code = KLIBErrGet();
        KESTShareDBClose(fresh.release());
        ::unlink(path.c_str());
        KEST_ERR(code);
        return -1;
    }
    KESTShareDBClose(fresh.release());
    if (kest::account::rename_record_file(path.c_str(), SZ_SHARE_DB) == 0) return 0;
    int code = KLIBErrGet();
    ::unlink(path.c_str());
    KEST_ERR(code);
    return -1;
}

}  // namespace

namespace kest::share {

int rebuild_live() { return rebuild(); }

}  // namespace kest::share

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
