// Reading one user under the password lock, from the record set the
// process keeps open.
#include <kest/account.h>
#include <kest/error.h>

#include <string>

#include "sdk/account/bdb.hpp"
#include "sdk/account/kept_open_set.hpp"
#include "sdk/account/locked_read.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

namespace {

// Builds one process-wide kept-open set on the first call. It is given the four text file names,
// the commit intent, the five live record paths, open and close callbacks, and a callback listing
// each record file's fdChecked. The paths are static, so the c_str pointers handed to the set stay
// valid for the life of the process.
kest::account::KeptOpenSet &kept_users() {
    // Takes the first five slots; kFileSlots must hold at least five.
    static const std::string record_paths[] = {
        kest::user::set_path(kest::user::kLivePrefix, kest::user::kFileSlots[0].suffix),
        kest::user::set_path(kest::user::kLivePrefix, kest::user::kFileSlots[1].suffix),
        kest::user::set_path(kest::user::kLivePrefix, kest::user::kFileSlots[2].suffix),
        kest::user::set_path(kest::user::kLivePrefix, kest::user::kFileSlots[3].suffix),
        kest::user::set_path(kest::user::kLivePrefix, kest::user::kFileSlots[4].suffix),
    };
    static kest::account::KeptOpenSet set({
        {kest::user::kPasswd, kest::user::kShadow, kest::user::kKestUser, kest::user::kSmbPasswd},
        kest::user::kCommitIntent,
        {record_paths[0].c_str(), record_paths[1].c_str(), record_paths[2].c_str(), record_paths[3].c_str(),
         record_paths[4].c_str()},
        [] { return static_cast<void *>(KESTUserDBOpen()); },
        [](void *db) { KESTUserDBClose(static_cast<KESTUSERDB *>(db)); },
        [](void *db) {
            std::vector<int> fds;
            for (const auto &slot : kest::user::kFileSlots) fds.push_back((static_cast<KESTUSERDB *>(db)->*slot.member)->fdChecked);
            return fds;
        },
    });
    return set;
}

}  // namespace

// Upper-cases the name for lookup, then reads the user under the read lock from the set
// kept_users() currently holds. When no set is available, it fails with ERR_KLIB_OPEN.
extern "C" int KESTUserGet(const char *szName, KESTUSER **ppUser) {
    if (ppUser == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::string upper;
    if (!kest::userops::upper_for_lookup(szName, upper, KEST_HERE)) return -1;
    return kest::account::locked_read(kest::userops::kReadLock, [&] {
        auto *db = static_cast<KESTUSERDB *>(kept_users().current());
        if (db == nullptr) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        return KESTUserDBGet(db, upper.c_str(), ppUser);
    });
}
