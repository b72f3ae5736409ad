// A network backup set of the new firmware backs up the share named after
// the set; every stored set gets its own name as its share list.
#include <syslog.h>

#include <kest/backup.h>
#include <kest/error.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"

void UPDTMigrateNetBackupConf(void) {
    KESTNETBKPCONF **sets = nullptr;
    int count = KESTBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
    if (count < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTBackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], kesterr=[0x%04X]",
                    UPDT_HERE, KLIBErrGet());
        return;
    }
    kest::ScopeExit release([&sets, count] { KESTBackupConfFreeAll(sets, count, BACKUP_TYPE_NETBKP); });
    for (int i = 0; i < count; ++i) {
        KESTNETBKPCONF *set = sets[i];
        char *shares = ::strdup(set->szName);
        if (shares == nullptr) {
            kest_syslog(LOG_ERR, "%s:%d out of memory!! szOldBkpset=[%s]", UPDT_HERE, set->szName);
            continue;
        }
        std::free(set->szBkpShares);
        set->szBkpShares = shares;
        if (KESTNetBkpConfSetOne(set->szName, set) < 0)
            kest_syslog(LOG_ERR, "%s:%d KESTNetBkpConfSetOne() failed!! szOldBkpset=[%s], kesterr=[0x%04X]", UPDT_HERE,
                        set->szName, KLIBErrGet());
    }
}
