#include <kest/account.h>
#include <kest/download.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/share.h>
#include <syslog.h>

#include <csignal>
#include <string>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::userops::BatchEntry;

// The first failure of the steps after the account files are written: the
// call reports it, but the remaining steps still bring the other files in
// line with the new names.
class FirstFailure {
public:
    void note() {
        if (code_ == 0) code_ = KLIBErrGet() != 0 ? KLIBErrGet() : ERR_KLIB_SYSTEM;
    }
    int result() const {
        if (code_ == 0) return 0;
        KEST_ERR(code_);
        return -1;
    }

private:
    int code_ = 0;
};

// Writes every entry into the open set; true when at least one was stored.
bool store_entries(KESTUSERDB *db, std::vector<BatchEntry> &entries, KLIBSzHash *&renames) {
    bool any = false;
    for (BatchEntry &entry : entries) {
        if (entry.user == nullptr) {
            KEST_ERR(ERR_KLIB_BAD_PARAMETER);
            continue;
        }
        if (entry.old_name == nullptr) {
            if (kest::userops::UserSetNew(db, entry) != 0) {
                kest_syslog(LOG_NOTICE, "%s:%d UserSetNew() failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
                continue;
            }
        } else if (kest::userops::UserSetUpdate(db, entry, renames) != 0) {
            kest_syslog(LOG_NOTICE, "%s:%d UserSetUpdate() failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            continue;
        }
        entry.done = true;
        any = true;
    }
    return any;
}

// A user updated under the very same name is no rename.
void drop_unchanged_names(const std::vector<BatchEntry> &entries, KLIBSzHash *renames) {
    for (const BatchEntry &entry : entries) {
        if (!entry.done || entry.old_name == nullptr || entry.renamed()) continue;
        std::string upper;
        if (kest::user::upper_name(entry.old_name, upper)) KLIBSzHashRemove(renames, upper.c_str());
    }
}

void signal_download_scheduler() {
    if (KLIBFileKeyValueIs("/etc.defaults/kestinfo.conf", "support_download", "yes") != 1) return;
    if (KESTDownloadSignalScheduler(SIGUSR1) != 0) kest_syslog(LOG_ERR, "%s (%d)Failed to signal scheduled.", __func__, __LINE__);
}

}  // namespace

extern "C" int KESTUserSetBatch(const char *const *pszOldNames, KESTUSER *const *ppUsers, int count) {
    if (pszOldNames == nullptr || ppUsers == nullptr || count < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (count == 0) return 0;
    kest::UniqueMalloc<KLIBSzHash> renames(PslKLIBSzHashAlloc(4096));
    if (!renames) return -1;
    std::vector<BatchEntry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        entries[static_cast<size_t>(i)].old_name = pszOldNames[i];
        entries[static_cast<size_t>(i)].user = ppUsers[i];
    }

    kest::userops::LockedUserSet set(kest::userops::kAccountsWriteLock);
    // Before the user set opens: the share and group builds read the user
    // files through handles of their own, which must be closed before this
    // call writes.
    for (const BatchEntry &entry : entries) {
        if (entry.old_name == nullptr || !set.locked()) continue;
        kest::userops::prepare_for_rename(true);
        break;
    }
    if (!set.open()) return -1;
    const bool any_done = store_entries(set.db(), entries, renames.ref());
    const int code = KLIBErrGet();
    drop_unchanged_names(entries, renames.get());
    signal_download_scheduler();
    if (!any_done) {
        set.discard();
        KEST_ERR(code);
        return -1;
    }
    // The renames are written with the user files, as one change: the share
    // and group lists follow them even when this process dies before it
    // renames them there itself.
    const bool renamed = renames.get()->nEntry > 0;
    if (kest::user::dump_set(set.db(), renames.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserDBDump failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        set.discard();
        return -1;
    }
    set.close();

    FirstFailure failure;
    if (renamed && kest::userops::complete_pending_renames() != 0) failure.note();
    for (const BatchEntry &entry : entries) {
        if (!entry.done) continue;
        const KESTUSER &user = *entry.user;
        if (std::string_view(user.szName) == "guest" && kest::userops::SDKISetGuestAfpd(user.szPasswd[0] != '\0') < 0) {
            kest_syslog(LOG_ERR, "%s:%d SDKISetGuestAfpd failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
            failure.note();
        }
        if (kest::userops::NetBackupAuthUserSet(entry.old_name, user.szName, user.szPasswd) != 0) {
            kest_syslog(LOG_ERR, "%s:%d NetBackupAuthUserSet [%s] failed. kesterr=0x%04X", KEST_HERE, user.szName,
                        KLIBErrGet());
            failure.note();
        }
    }
    kest::UniqueMalloc<KESTSHARE> homes;
    if (KESTShareGet("homes", &homes.ref()) == 0 &&
        kest::userops::UserHomeFoldersUpdate(homes.get()->szPath, entries) != 0)
        failure.note();
    if (kest::userops::UserFtpChrootRename(entries) != 0) failure.note();
    if (set.finish() != 0) failure.note();
    return failure.result();
}

extern "C" int KESTUserSet(const char *szOldName, KESTUSER *pUser) {
    const char *old_names[] = {szOldName};
    KESTUSER *users[] = {pUser};
    return KESTUserSetBatch(old_names, users, 1);
}
