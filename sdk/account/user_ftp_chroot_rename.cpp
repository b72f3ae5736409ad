/*
 * Carries the renames of a finished batch into the FTP chroot user list. It reads the current
 * chroot list, then picks each entry that completed and renamed its user while its old name is
 * listed, matched case-insensitively. Those old names are deleted with one call and the new names
 * are added with a second. When nothing matches, the FTP list is not touched.
 */
#include <kest/error.h>
#include <kest/ftp.h>
#include <kest/szlist.h>
#include <syslog.h>

#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::userops {

int UserFtpChrootRename(const std::vector<BatchEntry> &entries) {
    UniqueMalloc<KLIBSzList> listed(PslKLIBSzListAlloc(1024));
    UniqueMalloc<KLIBSzList> removed(PslKLIBSzListAlloc(1024));
    UniqueMalloc<KLIBSzList> added(PslKLIBSzListAlloc(1024));
    if (!listed || !removed || !added) {
        kest_syslog(LOG_ERR, "%s:%d Failed to malloc list.", KEST_HERE);
        return -1;
    }
    if (KESTFTPEnumChrootUser(&listed.ref()) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTFTPEnumChrootUser failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    for (const BatchEntry &entry : entries) {
        // Only names already chrooted move, so a rename never adds a user to the chroot list who
        // was not in it before.
        if (!entry.done || !entry.renamed() || KLIBSzListCaseFind(listed.get(), entry.old_name) < 0) continue;
        if (KLIBSzListPush(&removed.ref(), entry.old_name) < 0 ||
            KLIBSzListPush(&added.ref(), entry.user->szName) < 0) {
            kest_syslog(LOG_ERR, "%s:%d Failed to malloc list.", KEST_HERE);
            return -1;
        }
    }
    if (removed.get()->nItem == 0) return 0;
    // Deletion runs before addition, and each call takes its whole list at once rather than one
    // name at a time.
    if (KESTFTPDeleteChrootUser(removed.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTFTPDeleteChrootUser failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    if (KESTFTPAddChrootUser(added.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTFTPAddChrootUser failed!! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace kest::userops
