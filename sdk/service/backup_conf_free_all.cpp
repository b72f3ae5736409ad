/*
 * Releases an array of backup-set records, picking the record type from the caller's code.
 */
#include <syslog.h>

#include <kest/backup.h>

#include <cstdlib>

#include "sdk/service/backup_conf.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

template <typename Record>
void free_all(void *array, int count) {
    auto **records = static_cast<Record **>(array);
    // free_record ignores null entries; the array itself is freed after them.
    for (int i = 0; i < count; ++i) kest::backup::free_record(records[i]);
    std::free(records);
}

}  // namespace

extern "C" void KESTBackupConfFreeAll(void *array, int count, int type) {
    // A null array or a count below 1 returns at once.
    if (array == nullptr || count < 1) return;
    switch (type) {
        case BACKUP_TYPE_NETBKP:
            free_all<KESTNETBKPCONF>(array, count);
            break;
        case BACKUP_TYPE_LOCALBKP:
            free_all<KESTLOCALBKPCONF>(array, count);
            break;
        // An unknown type only logs; nothing is freed.
        default:
            kest_syslog(LOG_ERR, "%s:%d Failed to free backup conf struct due to bad backup type [%d]!", KEST_HERE,
                        type);
            break;
    }
}
