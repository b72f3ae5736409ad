// Internal: the share record file opened by an operation that changes
// shares under the caller's locks.
#pragma once

#include <kest/share.h>

#include <vector>

#include "sdk/support/raii.hpp"

namespace kest::userops {

// Holds the open share set. discard() throws the record file away after a
// change that did not reach smb.conf, so the next open builds it again from
// smb.conf and no half-made change is written out later.
class ShareSetGuard {
public:
    ShareSetGuard() : db_(KESTShareDBOpen()) {}
    ShareSetGuard(const ShareSetGuard &) = delete;
    ShareSetGuard &operator=(const ShareSetGuard &) = delete;
    ~ShareSetGuard() { KESTShareDBClose(db_); }

    KESTSHAREDB *get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    void discard();

private:
    KESTSHAREDB *db_;
};

// Reads every share of the set, in key order. Returns 0, or -1 with the
// cursor's code (logged).
int read_all_shares(KESTSHAREDB *db, std::vector<UniqueMalloc<KESTSHARE>> &shares);

// Stores the share again with the three user lists given. Returns 0, or -1
// (logged).
int store_share_lists(KESTSHAREDB *db, const KESTSHARE &share, const char *invalid_users, const char *write_list,
                      const char *read_list);

}  // namespace kest::userops
