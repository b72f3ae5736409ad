// Building a new set of group record files and putting it in place of the
// live one.
#include <fcntl.h>
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/record_file_rename.hpp"
#include "sdk/account/set_guard.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The renames replace the live files one by one, name first.
constexpr const char *kRenameOrder[] = {".name.0844", ".desc.0844", ".id.0844"};

}  // namespace

extern "C" int KESTGroupDBRebuild(void) {
    // The text files are the truth only once a dump cut short is complete.
    if (kest::account::recover_commit(kest::group::kCommitIntent, kest::group::kDumpTargets) != 0) return -1;
    // Readers rebuild under a shared lock, so each builds under a prefix of
    // its own and only the renames meet.
    const std::string prefix = kest::account::rebuild_prefix(SZ_GROUP_DB_TMP_PREFIX);
    char new_path[4096];
    char live_path[4096];
    auto remove_new = [&prefix, &new_path] {
        for (const auto &file : kest::group::kSetFiles)
            if (kest::group::set_file_path(prefix.c_str(), file.suffix, new_path)) ::unlink(new_path);
    };
    remove_new();
    kest::account::GroupSet fresh;
    if (KESTGroupDBOpenFile(&fresh.ref(), prefix.c_str()) != 1) {
        int code = KLIBErrGet();
        remove_new();
        KEST_ERR(code ? code : ERR_KLIB_OPEN);
        return -1;
    }
    // Written out completely before any of it becomes live.
    if (kest::group::sync_set(fresh.get()) != 0) {
        int code = KLIBErrGet();
        KESTGroupDBClose(fresh.release());
        remove_new();
        KEST_ERR(code);
        return -1;
    }
    KESTGroupDBClose(fresh.release());
    KESTBDB *old_name = nullptr;
    struct stat status;
    if (::stat(SZ_GROUP_DB_PREFIX ".name.0844", &status) == 0) old_name = KESTBDbOpen(SZ_GROUP_DB_PREFIX ".name.0844", O_RDWR, 0);
    for (const char *suffix : kRenameOrder) {
        if (!kest::group::set_file_path(prefix.c_str(), suffix, new_path) ||
            !kest::group::set_file_path(SZ_GROUP_DB_PREFIX, suffix, live_path) ||
            kest::account::rename_record_file(new_path, live_path) != 0) {
            int code = KLIBErrGet();
            if (old_name) KESTBDbClose(old_name);
            remove_new();
            KEST_ERR(code);
            return -1;
        }
    }
    // Holders of the replaced set learn from this mark that they must reopen.
    if (old_name) {
        KESTBDbDeprecatedSet(old_name, 1);
        KESTBDbClose(old_name);
    }
    return 0;
}
