/*
 * Removes an rsync name's "name:" line from the daemon secrets file and then puts the file's mode
 * and owner back; a missing file counts as nothing to remove.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/netbkp.h>

#include <cerrno>
#include <string>

#include "sdk/service/rsyncd.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

int NetBackupDelSecret(const char *szName) {
    // A name with a separator byte is refused so its "name:" key cannot reach another account's
    // line.
    if (szName == nullptr || !kest::rsyncd::is_valid_rsync_name(szName)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    struct stat status;
    if (::stat(SZF_RSYNCD_SECRETS, &status) != 0) {
        // Without a secrets file there is no line to delete.
        if (errno == ENOENT) return 0;
        int saved = errno;
        KEST_ERR(ERR_KLIB_STAT);
        kest_syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", __FILE_NAME__, __func__, __LINE__,
                    SZF_RSYNCD_SECRETS, saved);
        return -1;
    }
    const std::string key = kest::rsyncd::secrets_key(szName);
    int result = 0;
    // No replacement line is given for the key, which is the delete step; its failure is logged
    // and returned.
    if (KLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), nullptr, OP_FIND_PREFIX) < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)",
                    __FILE_NAME__, __func__, __LINE__, SZF_RSYNCD_SECRETS, key.c_str());
        result = -1;
    }
    // The mode and owner reset also runs after a failed delete, and its own result never changes
    // the return value.
    [[maybe_unused]] bool ignored = kest::rsyncd::set_secrets_mode_owner();
    return result;
}
