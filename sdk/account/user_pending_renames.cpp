// The renames a batch committed in the user files, carried on to the share
// lists and group members even when the batch died in between.
#include <kest/account.h>
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/file/text_lines.hpp"
#include "sdk/support/dir_sync.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::user {

int read_pending_renames(KLIBSzHash *&renames) {
    UniqueFile in(std::fopen(kPendingRenames, "re"));
    if (!in) {
        if (errno == ENOENT) return 0;
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return kest::file::for_each_text_line(in.get(), [&renames](const std::string &line) {
        size_t tab = line.rfind('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) return true;
        if (KLIBSzHashSetValue(&renames, line.substr(0, tab).c_str(), line.substr(tab + 1).c_str()) >= 0) return true;
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return false;
    });
}

}  // namespace kest::user

namespace kest::userops {

int complete_pending_renames() {
    UniqueMalloc<KLIBSzHash> renames(PslKLIBSzHashAlloc(0));
    if (!renames || kest::user::read_pending_renames(renames.ref()) != 0) return -1;
    if (::access(kest::user::kPendingRenames, F_OK) != 0) return 0;
    int failure = 0;
    if (renames.get()->nEntry > 0) {
        if (KESTUserModifySmbConf(renames.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTUserModifySmbConf failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            failure = KLIBErrGet();
        }
        if (KESTUserModifyGroup(renames.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTUserModifyGroup failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            if (failure == 0) failure = KLIBErrGet();
        }
    }
    // A group set rebuilt after the user commit (its record files lost with
    // /tmp) already holds the new names, so the walk above stores nothing
    // and /etc/group would keep the old ones: it is written out either way.
    if (failure == 0 && renames.get()->nEntry > 0) {
        kest::account::GroupSet groups{KESTGroupDBOpen()};
        if (!groups || KESTGroupDBDump(groups.get()) != 0) {
            kest_syslog(LOG_ERR, "%s:%d KESTGroupDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            failure = KLIBErrGet() ? KLIBErrGet() : ERR_KLIB_OPEN;
        }
    }
    // Kept until both lists follow: the next writer tries again.
    if (failure != 0) {
        KEST_ERR(failure);
        return -1;
    }
    if (::unlink(kest::user::kPendingRenames) != 0 && errno != ENOENT) {
        kest_syslog(LOG_ERR, "%s:%d remove %s failed. errno=%d/%m", KEST_HERE, kest::user::kPendingRenames, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    kest::sync_dir(kest::parent_dir(kest::user::kPendingRenames));
    return 0;
}

}  // namespace kest::userops
