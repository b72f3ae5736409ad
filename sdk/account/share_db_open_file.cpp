// Opening, or creating and building, the share record file.
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

int build_from_conf(KESTSHAREDB *share_db) {
    kest::UniqueFile conf(std::fopen(SZF_SMB_CONF, "re"));
    if (!conf) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return KESTShareDBBuild(conf.get(), share_db);
}

}  // namespace

extern "C" {

int KESTShareDBOpenFile(KESTSHAREDB **ppShareDb, const char *szPath) {
    if (!ppShareDb || !szPath) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::account::ShareSet set{static_cast<KESTSHAREDB *>(std::calloc(1, sizeof(KESTSHAREDB)))};
    if (!set.get()) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    set.get()->pBDb = KESTBDbOpen(szPath, O_RDWR, 0);
    bool created = !set.get()->pBDb;
    if (created && std::strcmp(szPath, SZ_SHARE_DB) == 0) {
        // The live file is only ever replaced whole, by rename: another
        // process may be opening or rebuilding it at this moment.
        if (kest::share::rebuild_live() != 0) return -1;
        set.get()->pBDb = KESTBDbOpen(szPath, O_RDWR, 0);
        if (!set.get()->pBDb) return -1;
    } else if (created) {
        set.get()->pBDb = KESTBDbOpen(szPath, O_RDWR | O_CREAT, 0);
        if (!set.get()->pBDb) {
            kest_syslog(LOG_ERR, "%s:%d KESTBDbOpen [%s] failed. kesterr=0x%04X", KEST_HERE, szPath, KLIBErrGet());
            return -1;
        }
        if (KESTBDbDeprecatedSet(set.get()->pBDb, 0) != 0 || build_from_conf(set.get()) != 0) {
            // A half-built file must not be taken for a built one by the
            // next open, nor dumped over smb.conf.
            KESTShareDBClose(set.release());
            ::unlink(szPath);
            return -1;
        }
    }
    KESTShareDBClose(*ppShareDb);
    *ppShareDb = set.release();
    return created ? 1 : 0;
}

KESTSHAREDB *KESTShareDBOpen(void) {
    // A dump cut short after its commit record is completed before anything
    // is read.
    if (kest::account::recover_commit(kest::share::kCommitIntent, kest::share::kDumpTargets) != 0) return nullptr;
    KESTSHAREDB *share_db = nullptr;
    // A file that cannot be brought in line with smb.conf would hand out,
    // and at the next dump write back, what smb.conf no longer says.
    if (KESTShareDBOpenFile(&share_db, SZ_SHARE_DB) == 0 && KESTShareDBCheckAndRebuild(&share_db) < 0) {
        KESTShareDBClose(share_db);
        return nullptr;
    }
    return share_db;
}

void KESTShareDBClose(KESTSHAREDB *pShareDb) {
    if (!pShareDb) return;
    if (pShareDb->pBDb) KESTBDbClose(pShareDb->pBDb);
    std::free(pShareDb);
}

}  // extern "C"
