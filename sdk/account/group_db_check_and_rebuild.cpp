// Keeping the group record files in line with "/etc/group" and
// "/etc/group_desc".
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>

#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

// Returns 0, or -1. reopen passes ppGroupDb itself to KESTGroupDBOpenFile, so the set can be
// opened again into the caller's pointer.
extern "C" int KESTGroupDBCheckAndRebuild(KESTGROUPDB **ppGroupDb) {
    if (!ppGroupDb || !*ppGroupDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    KESTGROUPDB *group_db = *ppGroupDb;
    // Each record file is paired with its path and the text file it mirrors; the name and gid
    // files both follow "/etc/group".
    const kest::bdb::SetFile files[] = {
        {group_db->pGRPName, SZ_GROUP_DB_PREFIX ".name.0844", SZF_GROUP},
        {group_db->pGRPGID, SZ_GROUP_DB_PREFIX ".id.0844", SZF_GROUP},
        {group_db->pGRPDesc, SZ_GROUP_DB_PREFIX ".desc.0844", SZF_GROUP_DESC},
    };
    auto rebuild = [] {
        // A failure is logged with its error code and reported as -1.
        if (KESTGroupDBRebuild() == 0) return 0;
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBRebuild failed, kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    };
    // Every negative result of KESTGroupDBOpenFile becomes -1.
    auto reopen = [ppGroupDb] { return KESTGroupDBOpenFile(ppGroupDb, SZ_GROUP_DB_PREFIX) < 0 ? -1 : 0; };
    return kest::bdb::check_and_rebuild(files, rebuild, reopen);
}
