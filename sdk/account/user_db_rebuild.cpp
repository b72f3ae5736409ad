// Replacing the live user record files by a set built anew.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sdk/account/account_commit.hpp"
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
    // The text files are the truth only once a dump cut short is complete.
    if (kest::account::recover_commit(kCommitIntent, kDumpTargets) != 0) return -1;
    // Readers rebuild under a shared lock, so each builds under a prefix of
    // its own and only the renames meet.
    const std::string prefix = kest::account::rebuild_prefix(kRebuildPrefix);
    remove_set_files(prefix.c_str());
    SetGuard fresh;
    if (KESTUserDBOpenFile(&fresh.set, prefix.c_str()) != 1) {
        int code = KLIBErrGet();
        remove_set_files(prefix.c_str());
        KEST_ERR(code ? code : ERR_KLIB_OPEN);
        return -1;
    }
    // Written out completely before any of it becomes the live set.
    KESTUSERDB *built = fresh.set;
    fresh.set = nullptr;
    if (KESTUserDBClose(built) != 0) {
        int code = KLIBErrGet();
        remove_set_files(prefix.c_str());
        KEST_ERR(code);
        return -1;
    }

    // Holders of the replaced set learn from this mark that they must reopen.
    const std::string live_name = set_path(kLivePrefix, kFileSlots[0].suffix);
    KESTBDB *old_name = nullptr;
    struct stat status;
    if (::stat(live_name.c_str(), &status) == 0) old_name = KESTBDbOpenEx(live_name.c_str(), O_RDWR, 0, kFileSlots[0].mode);
    for (const auto &slot : kFileSlots) {
        std::string from = set_path(prefix.c_str(), slot.suffix);
        std::string to = set_path(kLivePrefix, slot.suffix);
        if (kest::account::rename_record_file(from.c_str(), to.c_str()) != 0) {
            int code = KLIBErrGet();
            if (old_name) KESTBDbClose(old_name);
            remove_set_files(prefix.c_str());
            KEST_ERR(code);
            return -1;
        }
    }
    if (old_name) {
        KESTBDbDeprecatedSet(old_name, 1);
        KESTBDbClose(old_name);
    }
    return 0;
}
