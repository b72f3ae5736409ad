// Reading one share under the share lock.
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/share.h>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/locked_read.hpp"
#include "sdk/support/error.hpp"

extern "C" int KESTShareGet(const char *szName, KESTSHARE **ppShare) {
    if (!szName || !ppShare) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return kest::account::locked_read(KLIB_LOCK_SMB | KLIB_LOCK_SH_NB, [&] {
        kest::account::ShareSet shares{KESTShareDBOpen()};
        if (!shares.get()) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        return KESTShareDBGet(shares.get(), szName, ppShare);
    });
}
