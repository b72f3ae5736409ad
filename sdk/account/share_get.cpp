// Reading one share under the share lock.
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/share.h>

#include <vector>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/bdb.hpp"
#include "sdk/account/kept_open_set.hpp"
#include "sdk/account/locked_read.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/support/error.hpp"

namespace {

// A function-local static, built on the first call and reused by every later one; the lambdas open
// and close the share set and report the descriptor to check.
kest::account::KeptOpenSet &kept_shares() {
    static kest::account::KeptOpenSet set({
        {SZF_SMB_CONF},
        kest::share::kCommitIntent,
        {SZ_SHARE_DB},
        [] { return static_cast<void *>(KESTShareDBOpen()); },
        [](void *db) { KESTShareDBClose(static_cast<KESTSHAREDB *>(db)); },
        [](void *db) { return std::vector<int>{static_cast<KESTSHAREDB *>(db)->pBDb->fdChecked}; },
    });
    return set;
}

}  // namespace

extern "C" int KESTShareGet(const char *szName, KESTSHARE **ppShare) {
    if (!szName || !ppShare) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The lookup runs under the shared share lock, taken without blocking.
    return kest::account::locked_read(KLIB_LOCK_SMB | KLIB_LOCK_SH_NB, [&] {
        // current() may give no set, which is reported as the open error.
        auto *shares = static_cast<KESTSHAREDB *>(kept_shares().current());
        if (!shares) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        return KESTShareDBGet(shares, szName, ppShare);
    });
}
