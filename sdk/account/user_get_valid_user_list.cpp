// Valid user lists: names and "@group" references turned into the
// canonical list of the accounts that exist.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>
#include <kest/smb.h>
#include <kest/str.h>
#include <kest/szlist.h>
#include <kest/user.h>
#include <strings.h>
#include <syslog.h>

#include <cstring>

#include "sdk/account/set_guard.hpp"
#include "sdk/account/account_name.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::UniqueMalloc;

// Room for an upper-cased name with its NUL. The kept buffers get one byte more, so a leading '@'
// still fits in front of a full group name.
constexpr int kUpperSize = 493;

// Renames of a batch that died after committing the user files and before
// the group and share lists followed (the next writer completes them). A
// set rebuilt meanwhile (the record files lost with /tmp) still finds the
// old name in the lists: it stands for the new one. Read when a name is
// first missing.
class PendingRenames {
public:
    // Loads the pending-renames file on the first call only. If the allocation or the read fails,
    // no table is kept, and this call and every later one answer null.
    const char *new_name_of(const char *upper) {
        if (!loaded_) {
            loaded_ = true;
            renames_.reset(PslKLIBSzHashAlloc(0));
            if (renames_ && kest::user::read_pending_renames(renames_.ref()) != 0) renames_.reset();
        }
        return renames_ ? SzKLIBSzHashGetValue(renames_.get(), upper) : nullptr;
    }

private:
    bool loaded_ = false;
    UniqueMalloc<KLIBSzHash> renames_;
};

// Per-call state for resolve: the two databases, whether domain names can be checked right now,
// and the lazily loaded renames.
struct Context {
    KESTGROUPDB *group_db;
    KESTUSERDB *user_db;
    bool domain_member;
    bool users_stale;
    bool groups_stale;
    PendingRenames *pending;
};

Context context_for(KESTGROUPDB *group_db, KESTUSERDB *user_db, PendingRenames *pending) {
    Context context{group_db, user_db, false, false, false, pending};
    // A database whose domain part awaits a rebuild cannot vouch for domain names, so resolve
    // keeps such names as written.
    context.users_stale = KESTBDbDomainIsNeedToRebuild(user_db->pPWDName) == 1;
    context.groups_stale = group_db && KESTBDbDomainIsNeedToRebuild(group_db->pGRPName) == 1;
    char domain[KEST_SMB_DOMAIN_NAME_SIZE];
    int is_domain = 0;
    int running = 0;
    // Domain names count only when the SMB query succeeds and reports both a domain and a running
    // service. Otherwise valid_user_list drops them.
    context.domain_member = KESTSmbGlobalQuery(domain, sizeof domain, &is_domain, &running) == 0 && is_domain && running;
    return context;
}

// The canonical form of one entry into `kept` (empty: the entry is
// dropped). Returns 0, or -1.
int resolve(const Context &context, const char *entry, const char *upper, int upper_length, char (&kept)[kUpperSize + 1]) {
    // Starts empty, so any path that does not fill kept drops the entry.
    kept[0] = '\0';
    bool domain = kest::account::is_domain_name(entry);
    if (*entry == '@') {
        // A group reference needs a group database. KESTUserGetValidUserList passes none, so any
        // '@' entry there fails the whole call.
        if (!context.group_db) {
            KEST_ERR(ERR_KLIB_MALFORMED);
            return -1;
        }
        // A domain group that cannot be checked now is kept as written.
        if (domain && context.groups_stale) {
            std::strcpy(kept, entry);
            return 0;
        }
        kept[0] = '@';
        // Checks the name after the '@' and writes the group's stored spelling after it. An
        // unknown group clears kept.
        if (!KESTGroupDBCheckExists(context.group_db, upper + 1, upper_length - 1, kept + 1, sizeof kept - 1)) {
            kept[0] = '\0';
        }
        return 0;
    }
    if (domain && context.users_stale) {
        std::strcpy(kept, entry);
        return 0;
    }
    // A known user yields its stored spelling. Otherwise a pending rename may map the old name to
    // a new one, and that new name must itself exist.
    if (KESTUserDBCheckExists(context.user_db, upper, upper_length, kept, sizeof kept)) return 0;
    kept[0] = '\0';
    if (const char *renamed = context.pending->new_name_of(upper)) {
        char renamed_upper[kUpperSize];
        int renamed_length = kest::account::upper_key(renamed, renamed_upper, sizeof renamed_upper);
        if (renamed_length < 0 ||
            !KESTUserDBCheckExists(context.user_db, renamed_upper, renamed_length, kept, sizeof kept))
            kept[0] = '\0';
    }
    return 0;
}

int valid_user_list(const KLIBSzList *entries, char **buffer, int *size, KESTGROUPDB *group_db, KESTUSERDB *user_db) {
    if (!buffer || !size || !user_db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    PendingRenames pending;
    Context context = context_for(group_db, user_db, &pending);
    UniqueMalloc<KLIBSzHash> seen(PslKLIBSzHashAlloc(0));
    UniqueMalloc<KLIBSzList> kept(PslKLIBSzListAlloc(0));
    if (!seen || !kept) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < entries->nItem; ++i) {
        const char *entry = KLIBSzListGet(entries, i);
        // Empty entries and "nobody", in any letter case, are skipped.
        if (!*entry || strcasecmp(entry, "nobody") == 0) continue;
        if (kest::account::is_domain_name(entry) && !context.domain_member) continue;
        char upper[kUpperSize];
        int upper_length = kest::account::upper_key(entry, upper, sizeof upper);
        if (upper_length < 0) {
            kest_syslog(LOG_ERR, "%s:%d KLIBUnicodeUTF8StrUpper failed, str=%s", KEST_HERE, entry);
            return -1;
        }
        // Duplicates are matched by upper-cased form, so "Ann" then "ANN" keeps only the first. An
        // entry that resolve later drops still counts as seen.
        if (SzKLIBSzHashGetValue(seen.get(), upper)) continue;
        if (KLIBSzHashSetValue(&seen.ref(), upper, "") < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        char name[kUpperSize + 1];
        if (resolve(context, entry, upper, upper_length, name) != 0) return -1;
        if (*name && KLIBSzListPush(&kept.ref(), name) < 0) return -1;
    }
    // Each kept name needs its length plus one byte, for a comma or the final NUL. For example,
    // "A" and "BC" need 2 + 3 = 5 bytes for "A,BC\0".
    int count = kept.get()->nItem;
    size_t length = 0;
    for (int i = 0; i < count; ++i) length += std::strlen(KLIBSzListGet(kept.get(), i)) + 1;
    // An empty result still gets one byte, for the NUL alone.
    if (kest::check_and_realloc(*buffer, *size, static_cast<int>(length ? length : 1)) != 0) return -1;
    char *out = *buffer;
    for (int i = 0; i < count; ++i) {
        const char *name = KLIBSzListGet(kept.get(), i);
        size_t name_length = std::strlen(name);
        std::memcpy(out, name, name_length);
        out += name_length;
        if (i + 1 < count) *out++ = ',';
    }
    *out = '\0';
    return 0;
}

}  // namespace

extern "C" {

int KESTUserGetValidUserList(const char *const *ppNames, char **pszBuf, int *pcbBuf) {
    if (!ppNames || !pszBuf || !pcbBuf) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueMalloc<KLIBSzList> entries(PslKLIBSzListAlloc(0));
    if (!entries) return -1;
    // Reads names up to the first null pointer in the array.
    for (const char *const *name = ppNames; *name; ++name) {
        if (KLIBSzListPush(&entries.ref(), *name) < 0) return -1;
    }
    kest::account::UserSet users{KESTUserDBOpen()};
    if (!users.get()) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    return valid_user_list(entries.get(), pszBuf, pcbBuf, nullptr, users.get());
}

int KESTUserGetValidUserList2(const char *szList, char **pszBuf, int *pcbBuf, KESTGROUPDB *pGroupDb,
                              KESTUSERDB *pUserDb) {
    // Buffers and databases are checked in valid_user_list, which requires a user database but
    // accepts a null group database.
    if (!szList) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueMalloc<KLIBSzList> entries(PslKLIBSzListAlloc(0));
    // Splits the text at commas. An allocation or split failure returns -1.
    if (!entries || KLIBStrSep(szList, ",", &entries.ref()) < 0) return -1;
    return valid_user_list(entries.get(), pszBuf, pcbBuf, pGroupDb, pUserDb);
}

}  // extern "C"
