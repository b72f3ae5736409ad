/*
 * Collects the domain accounts that any share's write list grants, appending each name at most
 * once to the caller's list and returning how many this call appended, or -1. All shares are first
 * copied into memory while the SMB lock is held; the lock is released before the write lists are
 * walked. Each comma-separated entry is either a plain name or an '@' group reference whose
 * members are looked up. One set of names already appended spans every share and group, so repeats
 * never count twice.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/lock.h>
#include <kest/share.h>
#include <kest/str.h>
#include <strings.h>
#include <syslog.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sdk/account/share_set_guard.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/file/file_lock_guard.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Appends the domain names of `names` not appended before. Returns the
// number appended, or -1.
int push_domain_names(const KLIBSzList *names, std::unordered_set<std::string> &seen, KLIBSzList **list) {
    // Counts only names appended now, so non-domain names and names already in `seen` add nothing.
    int count = 0;
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = KLIBSzListGet(names, i);
        // The `seen` insert runs only after the domain test passes, so non-domain names never
        // enter the set.
        if (!kest::user::is_domain_name(name) || !seen.insert(name).second) continue;
        if (KLIBSzListPush(list, name) < 0) return -1;
        ++count;
    }
    return count;
}

// Case-insensitive search for the marker anywhere in the text. Example: "CORP\Domain Users" has 17
// characters, the 13-character marker is tried at offsets 0 to 4, and it matches at 4.
bool names_every_domain_user(std::string_view group) {
    const std::string_view marker = "\\domain users";
    if (group.size() < marker.size()) return false;
    for (size_t at = 0; at + marker.size() <= group.size(); ++at)
        if (::strncasecmp(group.data() + at, marker.data(), marker.size()) == 0) return true;
    return false;
}

}  // namespace

extern "C" int KESTUserPushDUserUsed(KLIBSzList **ppList) {
    // The caller's list must already be allocated; names are pushed onto it, not into a new list.
    if (ppList == nullptr || *ppList == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::vector<kest::UniqueMalloc<KESTSHARE>> shares;
    {
        // The lock is scoped to this block, so it covers only reading the shares, not the group
        // and user lookups that follow.
        kest::FileLockGuard lock(KLIB_LOCK_SMB | KLIB_LOCK_SH_NB, kest::userops::kLockWait);
        if (!lock) {
            KEST_ERR(ERR_KLIB_LOCK);
            return -1;
        }
        kest::userops::ShareSetGuard set;
        if (!set) {
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
        if (kest::userops::read_all_shares(set.get(), shares) != 0) return -1;
    }
    std::unordered_set<std::string> seen;
    int count = 0;
    for (const auto &share : shares) {
        kest::UniqueMalloc<KLIBSzList> entries(PslKLIBSzListAlloc(1024));
        // Each share's write list is split on commas into a fresh token list.
        if (!entries || KLIBStrTok(share.get()->szWriteList, ",", &entries.ref()) < 0) return -1;
        for (int i = 0; i < entries.get()->nItem; ++i) {
            const char *entry = KLIBSzListGet(entries.get(), i);
            kest::UniqueMalloc<KLIBSzList> names(PslKLIBSzListAlloc(1024));
            if (!names) return -1;
            if (entry[0] == '@' && names_every_domain_user(entry + 1)) {
                // Every domain user is in use: nothing more to look for.
                if (KESTUserEnum(&names.ref(), KEST_USER_ENUM_DOMAIN) < 0) return -1;
                int pushed = push_domain_names(names.get(), seen, ppList);
                // `count` already holds what earlier entries appended, so the total includes them;
                // the remaining entries and shares are not read.
                return pushed < 0 ? -1 : count + pushed;
            }
            if (entry[0] == '@') {
                // A reference to a group that is gone names nobody.
                if (KESTGroupListMember(entry + 1, &names.ref()) != 0 && KLIBErrGet() != ERR_KEST_GROUP_NOT_FOUND)
                    return -1;
            } else if (KLIBSzListPush(&names.ref(), entry) < 0) {
                return -1;
            }
            // Plain names and group members pass the same filter, so only domain names that have
            // not been seen are appended.
            int pushed = push_domain_names(names.get(), seen, ppList);
            if (pushed < 0) return -1;
            count += pushed;
        }
    }
    return count;
}
