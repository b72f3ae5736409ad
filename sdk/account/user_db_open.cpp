// Opening the live user record files, current with the text files.
#include <kest/user.h>

#include "sdk/account/user_db.hpp"

extern "C" KESTUSERDB *KESTUserDBOpen(void) {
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
