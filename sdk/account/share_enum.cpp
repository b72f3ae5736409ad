// Listing the shares of some kinds under the share lock.
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/share.h>
#include <syslog.h>

#include <cerrno>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/account/locked_read.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Appends the names of the wanted shares. Returns the count, or -1.
int append_names(KLIBSzList **ppList, int kinds) {
    // A set that cannot be opened is reported as the open error.
    kest::account::ShareSet shares{KESTShareDBOpen()};
    if (!shares.get()) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // The same holder goes to every cursor step by reference, so each step can hand the next
    // record back through it.
    kest::UniqueMalloc<KESTSHARE> share;
    int count = 0;
    // The walk ends at the first cursor result other than 0, and the names pushed so far are
    // counted.
    while (KESTShareDBCursorGet(shares.get(), &share.ref()) == 0) {
        // kind_of returns one kind bit; a share is kept when its bit is in the mask.
        if (!(kest::share::kind_of(share.get()->szName) & kinds)) continue;
        // On failure the names already pushed stay in the caller's list.
        if (KLIBSzListPush(ppList, share.get()->szName) < 0) {
            kest_syslog(LOG_WARNING, "%s:%d KLIBSzListPush error. errno=%d/%m", KEST_HERE, errno);
            return -1;
        }
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int KESTShareEnum(KLIBSzList **ppList, int kinds) {
    // kinds is a mask of the kind bits, so 1 to 7; the list must already exist, since names are
    // pushed onto it.
    if (!ppList || !*ppList || kinds < 1 || kinds > 7) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return kest::account::locked_read(KLIB_LOCK_SMB | KLIB_LOCK_SH_NB, [&] { return append_names(ppList, kinds); });
}
