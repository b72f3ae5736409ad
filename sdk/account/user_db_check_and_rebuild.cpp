// The freshness check of the user record files.
#include <syslog.h>

#include <vector>

#include "sdk/account/bdb.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

// The handle is passed by address because the reopen step hands ppDb itself to KESTUserDBOpenFile;
// the result is whatever kest::bdb::check_and_rebuild returns.
extern "C" int KESTUserDBCheckAndRebuild(KESTUSERDB **ppDb) {
    if (!ppDb || !*ppDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // All paths are built before any c_str() is taken, so no later push_back on paths can move the
    // strings that the entries in files point into.
    std::vector<std::string> paths;
    std::vector<kest::bdb::SetFile> files;
    for (const auto &slot : kest::user::kFileSlots) paths.push_back(kest::user::set_path(kest::user::kLivePrefix, slot.suffix));
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto &slot = kest::user::kFileSlots[i];
        // Each entry pairs the open record file with its set path, the text file it is built from,
        // and whether that text may be absent, in kFileSlots order.
        files.push_back({(*ppDb)->*slot.member, paths[i].c_str(), slot.text_path, slot.text_may_be_missing});
    }
    return kest::bdb::check_and_rebuild(
        files,
        [] {
            if (KESTUserDBRebuild() == 0) return 0;
            kest_syslog(LOG_ERR, "%s:%d KESTUserDBRebuild failed, kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        },
        [ppDb] {
            // Any non-negative result from the reopen counts as success.
            if (KESTUserDBOpenFile(ppDb, kest::user::kLivePrefix) >= 0) return 0;
            kest_syslog(LOG_ERR, "%s:%d KESTUserDBOpenFile() Error, KLIBError=(0x%04X)", KEST_HERE, KLIBErrGet());
            return -1;
        });
}
