// Internal: the share record file's keys and the steps its operations share.
#pragma once

#include <kest/group.h>
#include <kest/share.h>
#include <kest/szlist.h>
#include <kest/user.h>

namespace kest::share {

// Upper-case key buffer of share names.
constexpr int kUpperSize = 492;

// The key of a share name: upper-cased, NUL counted. Returns its length, or
// -1 (the name cannot be upper-cased or does not fit).
int share_key(const char *name, char (&key)[kUpperSize]);

// KESTShareDBSet of a new share while smb.conf is read into the set: the
// sections the build keeps as they are were settled by the build's own
// rules, so they do not refuse the name. Returns 0, or -1.
int store_built_share(KESTSHAREDB *db, const KESTSHARE *share);

// KESTShareAllocFromConf with the group and user sets already open.
KESTSHARE *alloc_from_conf(const char *section, const KLIBSzHash *conf, KESTGROUPDB *group_db, KESTUSERDB *user_db);

}  // namespace kest::share
