// Opening, or creating and building, the group record files.
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

using kest::group::kSetFiles;

namespace {

// Opens every file that exists. Returns the number opened; `paths` receives
// every file's path. -1 when a path does not fit.
int open_existing(KESTGROUPDB *set, const char *prefix, char (&paths)[3][4096]) {
    int opened = 0;
    for (size_t i = 0; i < std::size(kSetFiles); ++i) {
        if (!kest::group::set_file_path(prefix, kSetFiles[i].suffix, paths[i])) return -1;
        set->*kSetFiles[i].field = KESTBDbOpen(paths[i], O_RDWR, kSetFiles[i].allow_duplicates);
        if (set->*kSetFiles[i].field) ++opened;
    }
    return opened;
}

// Creates every file anew. Files that survived without the others are
// dropped first: building into them would add every gid record a second
// time, and the next dump would write each group twice.
int create_all(KESTGROUPDB *set, char (&paths)[3][4096]) {
    for (size_t i = 0; i < std::size(kSetFiles); ++i) {
        KESTBDB *&file = set->*kSetFiles[i].field;
        if (file) {
            // Other holders of the old file must open the new set.
            KESTBDbDeprecatedSet(file, 1);
            KESTBDbClose(file);
            file = nullptr;
        }
        ::unlink(paths[i]);
    }
    for (size_t i = 0; i < std::size(kSetFiles); ++i) {
        KESTBDB *file = KESTBDbOpen(paths[i], O_RDWR | O_CREAT, kSetFiles[i].allow_duplicates);
        if (!file) {
            kest_syslog(LOG_ERR, "%s:%d KESTBDbOpen [%s] failed. kesterr=0x%04X", KEST_HERE, paths[i], KLIBErrGet());
            return -1;
        }
        set->*kSetFiles[i].field = file;
        if (KESTBDbDeprecatedSet(file, 0) != 0) return -1;
    }
    return 0;
}

void close_files(KESTGROUPDB *set) {
    for (const auto &file : kSetFiles) {
        if (set->*file.field) KESTBDbClose(set->*file.field);
        set->*file.field = nullptr;
    }
}

}  // namespace

extern "C" {

int KESTGroupDBOpenFile(KESTGROUPDB **ppGroupDb, const char *szPrefix) {
    if (!ppGroupDb || !szPrefix) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::account::GroupSet set{static_cast<KESTGROUPDB *>(std::calloc(1, sizeof(KESTGROUPDB)))};
    if (!set.get()) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    char paths[3][4096];
    int opened = open_existing(set.get(), szPrefix, paths);
    if (opened < 0) return -1;
    bool created = opened < static_cast<int>(std::size(kSetFiles));
    if (created && std::strcmp(szPrefix, SZ_GROUP_DB_PREFIX) == 0) {
        // The live set is only ever replaced whole, by rename: another
        // process may be opening or rebuilding it at this moment.
        close_files(set.get());
        if (KESTGroupDBRebuild() != 0 || open_existing(set.get(), szPrefix, paths) != static_cast<int>(std::size(kSetFiles))) {
            int code = KLIBErrGet();
            close_files(set.get());
            KEST_ERR(code ? code : ERR_KLIB_OPEN);
            return -1;
        }
    } else if (created && (create_all(set.get(), paths) != 0 || KESTGroupDBBuild(set.get()) != 0)) {
        // A half-built set must not be taken for a built one by the next
        // open, nor dumped over the text files.
        KESTGroupDBClose(set.release());
        for (const char *path : paths) ::unlink(path);
        return -1;
    }
    KESTGroupDBClose(*ppGroupDb);
    *ppGroupDb = set.release();
    return created ? 1 : 0;
}

KESTGROUPDB *KESTGroupDBOpen(void) {
    // A dump cut short between its two renames is completed before anything
    // is read.
    if (kest::account::recover_commit(kest::group::kCommitIntent, kest::group::kDumpTargets) != 0) return nullptr;
    KESTGROUPDB *group_db = nullptr;
    // A set that cannot be brought in line with the text files would hand
    // out, and at the next dump write back, what they no longer say.
    if (KESTGroupDBOpenFile(&group_db, SZ_GROUP_DB_PREFIX) == 0 && KESTGroupDBCheckAndRebuild(&group_db) < 0) {
        KESTGroupDBClose(group_db);
        return nullptr;
    }
    return group_db;
}

void KESTGroupDBClose(KESTGROUPDB *pGroupDb) {
    if (!pGroupDb) return;
    for (const auto &file : kSetFiles) {
        if (pGroupDb->*file.field) KESTBDbClose(pGroupDb->*file.field);
    }
    std::free(pGroupDb);
}

}  // extern "C"
