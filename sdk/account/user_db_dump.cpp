// Writing the account text files from the user record files.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sdk/account/account_commit.hpp"
#include "sdk/account/kept_line.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::file::SafeRewrite;

enum Target { kPasswdOut, kShadowOut, kKestUserOut, kSmbOut, kTargets };

struct Output {
    const char *path;
    mode_t mode_if_new;  // secrets: readable by their owner only
};
constexpr Output kOutputs[kTargets] = {
    {kest::user::kPasswd, 0644},
    {kest::user::kShadow, 0600},
    {kest::user::kKestUser, 0644},
    {kest::user::kSmbPasswd, 0600},
};

// The text file each output is.
constexpr kest::user::TextFile kTextOf[kTargets] = {kest::user::kPasswdText, kest::user::kShadowText,
                                                    kest::user::kKestUserText, kest::user::kSmbText};

// The files are replaced in this order.
constexpr Target kRenameOrder[] = {kSmbOut, kShadowOut, kPasswdOut, kKestUserOut};

bool write_line(FILE *out, const std::string &line) { return kest::file::write_line(out, line); }

// The kept lines of each output, written after the account line they
// followed, the rest at the end.
class KeptLines {
public:
    int load(KESTUSERDB *db) {
        KESTBDB *sources[kTargets] = {db->pPWDName, db->pPWDShadow, db->pPWDKestser, db->pPWDSMB};
        for (int i = 0; i < kTargets; ++i)
            if (writers_[i].load(sources[i]) != 0) return -1;
        return 0;
    }
    bool write_after(FILE *out, Target target, const std::string &after) {
        return writers_[target].write_after(out, after);
    }
    bool write_rest(FILE *out, Target target) { return writers_[target].write_rest(out, kOutputs[target].path); }

private:
    kest::account::KeptLineWriter writers_[kTargets];
};

// Writes every local user's lines, in the uid file's order.
int write_users(KESTUSERDB *db, SafeRewrite (&files)[kTargets]) {
    KeptLines kept;
    if (kept.load(db) != 0) return -1;
    for (int target = 0; target < kTargets; ++target)
        if (!kept.write_after(files[target].out(), static_cast<Target>(target), "")) return -1;
    struct Source {
        KESTBDB *KESTUSERDB::*member;
        Target target;
        const char *member_name;  // reported when a required line is missing
    };
    const Source sources[] = {{&KESTUSERDB::pPWDName, kPasswdOut, "pPWDName"},
                              {&KESTUSERDB::pPWDShadow, kShadowOut, "pPWDShadow"},
                              {&KESTUSERDB::pPWDKestser, kKestUserOut, nullptr},
                              {&KESTUSERDB::pPWDSMB, kSmbOut, nullptr}};
    kest::UniqueMalloc<void> key, value;
    int key_size = 0, value_size = 0;
    std::set<std::string> written;
    KESTBDbCursorSetType(db->pPWDUID, KEST_BDB_CUR_FIRST);
    while (KESTBDbCursorGet(db->pPWDUID, 1, &key.ref(), &key_size, &value.ref(), &value_size) == 0) {
        KESTBDbCursorSetType(db->pPWDUID, KEST_BDB_CUR_NEXT);
        std::string upper(static_cast<const char *>(value.get()),
                          ::strnlen(static_cast<const char *>(value.get()), static_cast<size_t>(value_size)));
        if (kest::user::is_domain_name(upper) || !written.insert(upper).second) continue;
        for (const auto &source : sources) {
            std::string line;
            if (kest::user::get_text(db->*source.member, upper, line) != 0) {
                if (source.member_name)
                    kest_syslog(LOG_ERR, "%s:%d KESTBDbGet(pUserDb->%s) [%s] failed. kesterr=0x%04X", KEST_HERE,
                                source.member_name, upper.c_str(), KLIBErrGet());
                continue;
            }
            if (!write_line(files[source.target].out(), line) ||
                !kept.write_after(files[source.target].out(), source.target, upper))
                break;
        }
    }
    for (int target = 0; target < kTargets; ++target)
        if (!kept.write_rest(files[target].out(), static_cast<Target>(target))) return -1;
    // Any other end than the last record would leave accounts out.
    return KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS ? 0 : -1;
}

int flush_all(SafeRewrite (&files)[kTargets]) {
    for (auto &file : files) {
        FILE *out = file.out();
        if (std::fflush(out) != 0 || std::ferror(out)) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", KEST_HERE, saved);
            KEST_ERR(saved == ENOSPC ? ERR_KLIB_NO_SPACE : ERR_KLIB_WRITE);
            return -1;
        }
        if (::fsync(::fileno(out)) != 0) {
            int saved = errno;
            kest_syslog(LOG_ERR, "%s:%d fsync() failed!! errno=%d/%m", KEST_HERE, saved);
            KEST_ERR(saved == ENOSPC ? ERR_KLIB_NO_SPACE : ERR_KLIB_WRITE);
            return -1;
        }
    }
    return 0;
}

// The renames still pending, each followed to its newest name through
// `renames` (a user renamed again), then those of `renames` not pending
// yet. Returns 0, or -1.
int all_pending(const KLIBSzHash *renames, kest::UniqueMalloc<KLIBSzHash> &all) {
    all.reset(PslKLIBSzHashAlloc(0));
    kest::UniqueMalloc<KLIBSzList> pending(PslKLIBSzListAlloc(0)), added(PslKLIBSzListAlloc(0));
    if (!all || !pending || !added || kest::user::read_pending_renames(all.ref()) != 0 ||
        KLIBSzHashKeyList(all.get(), &pending.ref()) < 0 || KLIBSzHashKeyList(renames, &added.ref()) < 0)
        return -1;
    for (int i = 0; i < pending.get()->nItem; ++i) {
        const char *old_upper = KLIBSzListGet(pending.get(), i);
        std::string upper;
        if (!kest::user::upper_name(SzKLIBSzHashGetValue(all.get(), old_upper), upper)) continue;
        const char *newest = SzKLIBSzHashGetValue(renames, upper.c_str());
        if (newest && KLIBSzHashSetValue(&all.ref(), old_upper, newest) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
    }
    for (int i = 0; i < added.get()->nItem; ++i) {
        const char *old_upper = KLIBSzListGet(added.get(), i);
        if (SzKLIBSzHashGetValue(all.get(), old_upper)) continue;
        if (KLIBSzHashSetValue(&all.ref(), old_upper, SzKLIBSzHashGetValue(renames, old_upper)) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
    }
    return 0;
}

// Writes the pending renames (see kPendingRenames) into `file`, begun on
// the file; its prepare() flushes and syncs them.
int write_pending(const KLIBSzHash *renames, SafeRewrite &file) {
    kest::UniqueMalloc<KLIBSzHash> all;
    kest::UniqueMalloc<KLIBSzList> keys(PslKLIBSzListAlloc(0));
    if (!keys || all_pending(renames, all) != 0 || KLIBSzHashKeyList(all.get(), &keys.ref()) < 0) return -1;
    if (file.inspect_path(kest::user::kPendingRenames, 0600) != 0 ||
        file.begin(kest::user::kPendingRenames, true) != 0) {
        kest_syslog(LOG_ERR, "%s:%d fail to open file[%s]", KEST_HERE, kest::user::kPendingRenames);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    for (int i = 0; i < keys.get()->nItem; ++i) {
        const char *old_upper = KLIBSzListGet(keys.get(), i);
        if (!write_line(file.out(), std::string(old_upper) + "\t" + SzKLIBSzHashGetValue(all.get(), old_upper))) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTUserDBDump(KESTUSERDB *pDb) { return kest::user::dump_set(pDb, nullptr); }

int kest::user::dump_set(KESTUSERDB *pDb, const KLIBSzHash *renames) {
    if (!pDb) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Until its rename every new file is a private temporary file beside the
    // old one, removed on every way out.
    SafeRewrite files[kTargets];
    for (int i = 0; i < kTargets; ++i) {
        if (files[i].inspect_path(kOutputs[i].path, kOutputs[i].mode_if_new) != 0 ||
            files[i].begin(kOutputs[i].path, true) != 0) {
            kest_syslog(LOG_ERR, "%s:%d fail to open file[%s]", KEST_HERE, kOutputs[i].path);
            KEST_ERR(ERR_KLIB_OPEN);
            return -1;
        }
    }
    kest::UniqueMalloc<void> current;
    int size = 0;
    if (KESTBDbGet(pDb->pPWDUID, kest::user::kCurrentUidKey, kest::user::kCurrentUidKeyLength, &current.ref(),
                   &size) != 0 ||
        size != sizeof(int32_t)) {
        if (size != 0) KEST_ERR(ERR_KLIB_MALFORMED);
        kest_syslog(LOG_ERR, "%s:%d KESTBDbGet() failed, kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    int32_t index;
    std::memcpy(&index, current.get(), sizeof index);
    std::string header = std::string("#$") + kest::user::kUidIndexTag + "$" + std::to_string(index) + "$";
    if (!write_line(files[kKestUserOut].out(), header) ||
        !write_line(files[kKestUserOut].out(), kest::user::kKestUserComment)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (write_users(pDb, files) != 0 || flush_all(files) != 0) return -1;
    // The renames go first: no text file names a new user before the
    // renames that the lists still owe are in place.
    SafeRewrite pending;
    const bool with_renames = renames != nullptr && renames->nEntry > 0;
    if (with_renames && (write_pending(renames, pending) != 0 || pending.prepare() != 0)) return -1;
    kest::file::SafeRewrite *ordered[std::size(kRenameOrder) + 1];
    size_t count = 0;
    if (with_renames) ordered[count++] = &pending;
    kest::user::TextStamps stamps;
    for (Target target : kRenameOrder) {
        if (files[target].prepare() != 0) {
            kest_syslog(LOG_WARNING, "%s:%d rename %s file failed!", KEST_HERE, kOutputs[target].path);
            return -1;
        }
        ordered[count++] = &files[target];
    }
    for (int i = 0; i < kTargets; ++i) {
        stamps.status[kTextOf[i]] = files[i].written();
        stamps.present[kTextOf[i]] = true;
    }
    // The record files hold the change before any text file does, and the
    // text files change together: a kill at any point leaves either the old
    // text files (the change was never reported) or, through the commit
    // record, all new ones.
    if (kest::user::sync_set(pDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d sync of the user record files failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (kest::account::commit_text_files(kest::user::kCommitIntent, std::span(ordered, count)) != 0) {
        kest_syslog(LOG_WARNING, "%s:%d rename %s file failed!", KEST_HERE, kOutputs[kSmbOut].path);
        return -1;
    }
    if (kest::user::store_text_stamps(pDb, stamps) != 0 || kest::user::sync_set(pDb) != 0) {
        kest_syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}
