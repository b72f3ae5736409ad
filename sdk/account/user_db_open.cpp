// Opening the live user record files, current with the text files.
#include <kest/user.h>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/user_db.hpp"

extern "C" KESTUSERDB *KESTUserDBOpen(void) {
    // A dump cut short between its first and last rename is completed
    // before anything is read.
    if (kest::account::recover_commit(kest::user::kCommitIntent, kest::user::kDumpTargets) != 0) return nullptr;
    KESTUSERDB *set = nullptr;
    int opened = KESTUserDBOpenFile(&set, kest::user::kLivePrefix);
    if (opened < 0) return nullptr;
    // A set that could not be brought in line with the text files would
    // write stale accounts back into them: it is not handed out.
    if (opened == 0 && KESTUserDBCheckAndRebuild(&set) < 0) {
        KESTUserDBClose(set);
        return nullptr;
    }
    return set;
}
