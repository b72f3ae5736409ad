// Building the share record file from smb.conf.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/share.h>
#include <kest/user.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

#include "sdk/account/share_db.hpp"
#include "sdk/account/smb_conf_sections.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

struct Sets {
    KESTSHAREDB *share_db;
    KESTGROUPDB *group_db = nullptr;
    KESTUSERDB *user_db = nullptr;
    ~Sets() {
        KESTGroupDBClose(group_db);
        KESTUserDBClose(user_db);
    }
};

// Stores one section; a section that cannot be stored is logged and left
// out, and the build goes on.
void store_section(kest::share::ConfSection &section, void *context) {
    auto *sets = static_cast<Sets *>(context);
    if (section.dropped) return;
    if (section.reserved) {
        if (KESTListDBSet(sets->share_db->pBDb, section.name, section.lines.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTListDBSet [%s] failed. kesterr=0x%04X", KEST_HERE, section.name,
                        KLIBErrGet());
        }
        return;
    }
    if (section.keys.get()->nEntry == 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return;
    }
    // The group and user sets are opened once, for the first share.
    if (!sets->group_db) sets->group_db = KESTGroupDBOpen();
    if (!sets->user_db) sets->user_db = KESTUserDBOpen();
    kest::UniqueMalloc<KESTSHARE> share(sets->group_db && sets->user_db
                                            ? kest::share::alloc_from_conf(section.name, section.keys.get(),
                                                                           sets->group_db, sets->user_db)
                                            : nullptr);
    if (!share) {
        if (!sets->group_db || !sets->user_db) KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s:%d ShareAllocFromConf [%s] failed. kesterr=0x%04X", KEST_HERE, section.name,
                    KLIBErrGet());
    }
    bool stored = share && KESTShareDBSet(sets->share_db, nullptr, share.get()) == 0;
    if (share && !stored) kest_syslog(LOG_ERR, "%s:%d KESTShareDBSet failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
    if (!stored) kest_syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
}

}  // namespace

extern "C" int KESTShareDBBuild(FILE *pConf, KESTSHAREDB *pShareDb) {
    if (!pConf || !pShareDb || !pShareDb->pBDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Taken before anything is read: smb.conf changed while it is read no
    // longer matches, and the next check builds again.
    struct stat status;
    if (::fstat(::fileno(pConf), &status) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d fstat() failed!! errno=%d/%m", KEST_HERE, saved);
        KEST_ERR(ERR_KLIB_STAT);
        return -1;
    }
    Sets sets{pShareDb};
    if (kest::share::read_conf_sections(pConf, store_section, &sets) != 0) return -1;
    if (kest::bdb::set_text_stamp(pShareDb->pBDb, &status) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBDbConfSyncTimeSet() failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
