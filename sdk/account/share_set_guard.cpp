/*
 * Applies one change of user lists to every share and writes smb.conf once. change_share_lists
 * opens the set through ShareSetGuard, reads all records first with read_all_shares, asks the
 * change function about each share, and stores each changed share through store_share_lists. A
 * failure after a store, or a failed dump, calls discard(), which marks the record file
 * deprecated, closes it and unlinks it, so that the next open builds it again from smb.conf.
 */
#include <kest/bdb.h>
#include <kest/error.h>
#include <syslog.h>
#include <unistd.h>

#include "sdk/account/share_set_guard.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::userops {

void ShareSetGuard::discard() {
    if (db_ == nullptr) return;
    // The close and the unlink may set a code of their own; the caller's failure code is saved
    // here and restored at the end.
    const int code = KLIBErrGet();
    // Holders of the old file see the marker and open the new one.
    KESTBDbDeprecatedSet(db_->pBDb, 1);
    KESTShareDBClose(db_);
    // Cleared so that a second discard() returns at once and the destructor is not handed the
    // closed set.
    db_ = nullptr;
    ::unlink(SZ_SHARE_DB);
    KEST_ERR(code);
}

int read_all_shares(KESTSHAREDB *db, std::vector<UniqueMalloc<KESTSHARE>> &shares) {
    for (;;) {
        KESTSHARE *share = nullptr;
        if (KESTShareDBCursorGet(db, &share) != 0) {
            // Whatever the failed cursor step left in share is freed; free of a null pointer does
            // nothing.
            std::free(share);
            // Running out of records is the normal end of the walk.
            if (KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS) return 0;
            kest_syslog(LOG_ERR, "%s:%d KESTShareDBCursorGet() error. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            return -1;
        }
        shares.emplace_back(share);
    }
}

int store_share_lists(KESTSHAREDB *db, const KESTSHARE &share, const char *invalid_users, const char *write_list,
                      const char *read_list) {
    // A shallow copy: only the three list pointers change, and every other field still points into
    // the original record.
    KESTSHARE changed = share;
    changed.szInvalidUsers = const_cast<char *>(invalid_users);
    changed.szWriteList = const_cast<char *>(write_list);
    changed.szReadList = const_cast<char *>(read_list);
    UniqueMalloc<KESTSHARE> compact(KESTShareAlloc(&changed));
    // The share's own name is passed as the old name, so its stored record is replaced.
    if (!compact || KESTShareDBSet(db, share.szName, compact.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTShareDBSet %s failed. kesterr=0x%04X", KEST_HERE, share.szName, KLIBErrGet());
        return -1;
    }
    return 0;
}

int change_share_lists(const ShareListsChange &change) {
    ShareSetGuard set;
    if (!set) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // Read first, then change: a store moves the walk's cursor.
    std::vector<UniqueMalloc<KESTSHARE>> shares;
    if (read_all_shares(set.get(), shares) != 0) return -1;
    bool any_stored = false;
    for (const auto &share : shares) {
        ShareUserLists lists;
        const int changed = change(*share.get(), lists);
        if (changed == 0) continue;
        if (changed < 0 || store_share_lists(set.get(), *share.get(), lists.invalid_users.c_str(),
                                             lists.write_list.c_str(), lists.read_list.c_str()) != 0) {
            // Nothing stored yet means the record file still matches smb.conf and is kept.
            if (any_stored) set.discard();
            return -1;
        }
        any_stored = true;
    }
    // An empty set stores nothing, so there is nothing to dump.
    if (!shares.empty() && KESTShareDBDump(set.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTShareDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        set.discard();
        return -1;
    }
    return 0;
}

}  // namespace kest::userops
