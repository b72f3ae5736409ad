// Internal: the share record file opened by an operation that changes
// shares under the caller's locks.
#pragma once

#include <kest/share.h>

#include <functional>
#include <string>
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

// The three user lists of a share as a change leaves them.
struct ShareUserLists {
    std::string invalid_users, write_list, read_list;
};

// Tells how a change leaves the user lists of `share`: 1 changed (`lists`
// filled in), 0 unchanged, -1 failed (with the code set).
using ShareListsChange = std::function<int(const KESTSHARE &share, ShareUserLists &lists)>;

// Applies `change` to every share of the share set once, stores each share
// it changes and, when the set holds shares, writes smb.conf once at the end.
// A failure after a share was stored, or a failed write of smb.conf, throws
// the record file away so that it is built again from smb.conf. Runs under
// the caller's locks. Returns 0, or -1 with 0x0900 (the set cannot be
// opened) or the code of the failed step (logged).
int change_share_lists(const ShareListsChange &change);

}  // namespace kest::userops
