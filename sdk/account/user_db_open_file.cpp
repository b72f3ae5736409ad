// Opening, or creating and building, a user record-file set.
#include <fcntl.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

struct SetGuard {
    KESTUSERDB *set;
    ~SetGuard() {
        if (set) KESTUserDBClose(set);
    }
};

// Opens every file of the set; false when one is missing or unusable.
bool open_existing(KESTUSERDB *set, const char *prefix) {
    for (const auto &slot : kest::user::kFileSlots) {
        std::string path = kest::user::set_path(prefix, slot.suffix);
        set->*slot.member = KESTBDbOpenEx(path.c_str(), O_RDWR, slot.allow_duplicates, slot.mode);
        if (!(set->*slot.member)) return false;
    }
    return true;
}

// Creates every file of the set empty, each marked current.
bool create_all(KESTUSERDB *set, const char *prefix) {
    for (const auto &slot : kest::user::kFileSlots) {
        std::string path = kest::user::set_path(prefix, slot.suffix);
        KESTBDB *file = KESTBDbOpenEx(path.c_str(), O_RDWR | O_CREAT, slot.allow_duplicates, slot.mode);
        if (!file || KESTBDbDeprecatedSet(file, 0) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTBDbOpen [%s] failed. kesterr=0x%04X", KEST_HERE, path.c_str(),
                        KLIBErrGet());
            if (file) KESTBDbClose(file);
            return false;
        }
        set->*slot.member = file;
    }
    return true;
}

void close_files(KESTUSERDB *set) {
    for (const auto &slot : kest::user::kFileSlots) {
        if (set->*slot.member) KESTBDbClose(set->*slot.member);
        set->*slot.member = nullptr;
    }
}

}  // namespace

extern "C" int KESTUserDBOpenFile(KESTUSERDB **ppDb, const char *szPrefix) {
    if (!ppDb || !szPrefix || !*szPrefix) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    SetGuard fresh{static_cast<KESTUSERDB *>(std::calloc(1, sizeof(KESTUSERDB)))};
    if (!fresh.set) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    int created = 0;
    const bool opened = open_existing(fresh.set, szPrefix);
    if (!opened && std::strcmp(szPrefix, kest::user::kLivePrefix) == 0) {
        // The live set is only ever replaced whole, by rename: another
        // process may be opening or rebuilding it at this moment.
        close_files(fresh.set);
        if (KESTUserDBRebuild() != 0 || !open_existing(fresh.set, szPrefix)) {
            int code = KLIBErrGet();
            close_files(fresh.set);
            KEST_ERR(code ? code : ERR_KLIB_OPEN);
            return -1;
        }
        created = 1;
    } else if (!opened) {
        // A set with files missing was never finished or lost a file: build
        // all of it anew, so that no record of an older build survives.
        close_files(fresh.set);
        if (!kest::user::remove_set_files(szPrefix) || !create_all(fresh.set, szPrefix)) {
            if (KLIBErrGet() == 0) KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        created = 1;
        if (KESTUserDBBuild(fresh.set) != 0) {
            // A half-built set must never be taken for a built one.
            int code = KLIBErrGet();
            close_files(fresh.set);
            kest::user::remove_set_files(szPrefix);
            KEST_ERR(code);
            return -1;
        }
    }
    if (*ppDb) KESTUserDBClose(*ppDb);
    *ppDb = fresh.set;
    fresh.set = nullptr;
    return created;
}
