// Replacing the live user record files by a set built anew.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sdk/account/record_file_rename.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

struct SetGuard {
    KESTUSERDB *set = nullptr;
    ~SetGuard() {
        if (set) KESTUserDBClose(set);
    }
};

}  // namespace

extern "C" int KESTUserDBRebuild(void) {
    using namespace kest::user;
    // Files left by a rebuild that was cut short would be opened as they
    // are instead of built: start from none.
    remove_set_files(kRebuildPrefix);
    SetGuard fresh;
    if (KESTUserDBOpenFile(&fresh.set, kRebuildPrefix) != 1) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Written out completely before any of it becomes the live set.
    KESTUserDBClose(fresh.set);
    fresh.set = nullptr;

    SetGuard old;
    struct stat status;
    if (::stat(set_path(kLivePrefix, kFileSlots[0].suffix).c_str(), &status) == 0 &&
        KESTUserDBOpenFile(&old.set, kLivePrefix) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserDBOpenFile(&pUserDbOld) Error, KLIBError=(0x%04X)", KEST_HERE,
                    KLIBErrGet());
        return -1;
    }
    for (const auto &slot : kFileSlots) {
        std::string from = set_path(kRebuildPrefix, slot.suffix);
        std::string to = set_path(kLivePrefix, slot.suffix);
        if (kest::account::rename_record_file(from.c_str(), to.c_str()) != 0) return -1;
    }
    if (old.set) KESTBDbDeprecatedSet(old.set->pPWDName, 1);
    return 0;
}
