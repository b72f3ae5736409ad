// Reading one group under the account locks.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/lock.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/group_db.hpp"
#include "sdk/account/kept_open_set.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/account/locked_read.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Function statics build the kept set once, on first use. The path strings are static, so the
// c_str pointers handed to the set outlive this call. The set gets both text files, the commit
// intent, the three record paths, and functions that open, close and list descriptors.
kest::account::KeptOpenSet &kept_groups() {
    static const std::string record_paths[] = {
        std::string(SZ_GROUP_DB_PREFIX) + kest::group::kSetFiles[0].suffix,
        std::string(SZ_GROUP_DB_PREFIX) + kest::group::kSetFiles[1].suffix,
        std::string(SZ_GROUP_DB_PREFIX) + kest::group::kSetFiles[2].suffix,
    };
    static kest::account::KeptOpenSet set({
        {SZF_GROUP, SZF_GROUP_DESC},
        kest::group::kCommitIntent,
        {record_paths[0].c_str(), record_paths[1].c_str(), record_paths[2].c_str()},
        [] { return static_cast<void *>(KESTGroupDBOpen()); },
        [](void *db) { KESTGroupDBClose(static_cast<KESTGROUPDB *>(db)); },
        [](void *db) {
            std::vector<int> fds;
            // Collects each file's fdChecked in kSetFiles order, the same order as record_paths.
            for (const auto &file : kest::group::kSetFiles) fds.push_back((static_cast<KESTGROUPDB *>(db)->*file.field)->fdChecked);
            return fds;
        },
    });
    return set;
}

// Looks the uppercase key up in the name file of the set the kept set currently holds. It unpacks
// the stored line into a new group, or fails with a not-open, not-found or malformed error.
int read_group(const char *upper, int upper_length, KESTGROUP **ppGroup) {
    auto *groups = static_cast<KESTGROUPDB *>(kept_groups().current());
    if (!groups) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    kest::account::RecordBuffer line;
    if (KESTBDbGet(groups->pGRPName, upper, upper_length, &line.data, &line.size) != 0) {
        // Only an absent key means no such group; a failed read is a failure.
        if (KLIBErrGet() == ERR_KLIB_NOT_FOUND) KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
        return -1;
    }
    if (!line.is_text()) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    if (KESTGroupDBUnpack(line.text(), ppGroup) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupDBUnpack failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTGroupGet(const char *szName, KESTGROUP **ppGroup) {
    if (!szName || !ppGroup) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Lookup is by the uppercase key, so names that differ only in case find the same record.
    char upper[kest::group::kUpperSize];
    int upper_length = kest::account::upper_key(szName, upper, sizeof upper);
    if (upper_length < 0) {
        kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper failed, str=%s.", KEST_HERE, szName);
        return -1;
    }
    // read_group runs inside locked_read with these lock flags, so the kept set is read only while
    // they are held.
    return kest::account::locked_read(KLIB_LOCK_PW | KLIB_LOCK_GR | KLIB_LOCK_SH_NB,
                                      [&] { return read_group(upper, upper_length, ppGroup); });
}
