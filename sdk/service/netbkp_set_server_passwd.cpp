/*
 * Adds, renames or deletes an rsync account in both the daemon configuration's "auth users" line
 * and the secrets file. KESTNetBackupSetServerPasswd checks the arguments, maps "admin" to "root",
 * stops the daemon through its script, updates the list through NetBackupSetAuthUser, makes sure
 * the configuration names the secrets file, then writes or deletes the secrets line and starts the
 * daemon after a pause. NetBackupSetRsyncdSecrets replaces or appends one secrets line, creates a
 * missing file holding only that line, and resets the file's mode and owner on every return. Every
 * entry point refuses names that hold a separator byte.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/netbkp.h>
#include <kest/proc.h>
#include <kest/str.h>
#include <kest/szlist.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/file/one_line.hpp"
#include "sdk/service/rsyncd.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using kest::rsyncd::kAuthUsersKey;
using kest::rsyncd::kAuthUsersLineSize;

// The daemon is stopped while its files change and given this long to let
// go of them before it starts again.
constexpr unsigned kRestartPauseSeconds = 2;

// Add needs the new name, modify needs both names and delete needs the old one; any other op code
// is refused.
bool needs(int op, const char *old_name, const char *new_name) {
    switch (op) {
    case KEST_NETBKP_OP_ADD: return new_name != nullptr;
    case KEST_NETBKP_OP_MODIFY: return old_name != nullptr && new_name != nullptr;
    case KEST_NETBKP_OP_DELETE: return old_name != nullptr;
    default: return false;
    }
}

// A name that is given must be one field of both files: a separator inside
// it would add or change another account's entry.
bool names_fit(const char *old_name, const char *new_name) {
    // A null name passes here because needs() already decided which names must be present.
    return (old_name == nullptr || kest::rsyncd::is_valid_rsync_name(old_name)) &&
           (new_name == nullptr || kest::rsyncd::is_valid_rsync_name(new_name));
}

// Runs the daemon's service script with one action; callers treat a negative result as a failure
// to stop or start.
int run_script(const char *action) { return KLIBProcExec(SZF_RSYNCD_SCRIPT, action, nullptr, nullptr, nullptr); }

// The names listed after the '=' of the "auth users" line, in order.
bool read_auth_users(char *line, kest::UniqueMalloc<KLIBSzList> &names) {
    // The line was found by a key that itself holds '=', so strchr finds one and value starts
    // right after it.
    char *value = std::strchr(line, '=') + 1;
    if (KLIBStrTrimSpace(value, nullptr) < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBStrTrimSpace(szInputStr=[%s]) failed", __FILE_NAME__, __func__,
                    __LINE__, value);
        return false;
    }
    // Empty entries ("a,,b", or the empty list left by the last delete) name
    // no one.
    return *value == '\0' || KLIBStrTok(value, ",", &names.ref()) >= 0;
}

// "auth users = a,b,c"; false with 0x0100 when it would not fit its buffer.
bool build_auth_users(const KLIBSzList *names, std::string &line) {
    // Names a and b give "auth users = a,b"; with an empty list pop_back removes the trailing
    // space instead, leaving "auth users =", which still matches the key.
    line = "auth users = ";
    for (int index = 0; index < names->nItem; ++index) {
        line += KLIBSzListGet(names, index);
        line += ',';
    }
    line.pop_back();
    // The limit is the 128-byte buffer NetBackupSetAuthUser reads the line into, so a line written
    // here is never cut on the next read.
    if (line.size() >= static_cast<size_t>(kAuthUsersLineSize)) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

// Creates the missing secrets file holding `line`, private from the start.
int create_secrets(const std::string &line) {
    // O_EXCL fails if the file appeared in the meantime and O_NOFOLLOW refuses a link at the path;
    // 0600 keeps the secret private until the caller's reset sets 0640 and group 25.
    kest::UniqueFd fd(::open(SZF_RSYNCD_SECRETS, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        int saved = errno;
        KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s %s(%d): KESTFOpen(%s, \"w\") failed! error_code[%d]=[%m]", __FILE_NAME__, __func__,
                    __LINE__, SZF_RSYNCD_SECRETS, saved);
        return -1;
    }
    const std::string text = line + '\n';
    // A short write or a failed fsync both count as failure.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0) {
        int saved = errno;
        KEST_ERR(ERR_KLIB_WRITE);
        kest_syslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", __FILE_NAME__, __func__,
                    __LINE__, SZF_RSYNCD_SECRETS, saved);
        // A cut line would lock the account out; no file lets it be set again.
        ::unlink(SZF_RSYNCD_SECRETS);
        return -1;
    }
    return 0;
}

}  // namespace

int NetBackupSetAuthUser(const char *szOldName, const char *szNewRsyncName, int iOp) {
    // Arguments are checked before anything is read, so a bad request changes neither file.
    if (!needs(iOp, szOldName, szNewRsyncName) || !names_fit(szOldName, szNewRsyncName)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s %s(%d) : bad parameters", __FILE_NAME__, __func__, __LINE__);
        return -1;
    }
    kest::UniqueMalloc<KLIBSzList> names(PslKLIBSzListAlloc(1024));
    if (!names) {
        kest_syslog(LOG_ERR, "%s %s(%d) : PslKLIBSzListAlloc() failed", __FILE_NAME__, __func__, __LINE__);
        return -1;
    }
    char line[kAuthUsersLineSize] = "";
    // A negative result is a read error; 0 means the configuration has no "auth users" line yet.
    int found = KLIBFileGetLine(SZF_RSYNCD_CONF, kAuthUsersKey, line, sizeof line, 0);
    if (found < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", __FILE_NAME__,
                    __func__, __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    if (found == 0) {
        // Nobody is listed: there is nobody to delete.
        if (iOp == KEST_NETBKP_OP_DELETE) return 0;
        // For add or modify a missing list is created holding only the new name, since an old name
        // cannot be listed; the line must fit the same 128-byte buffer later reads use.
        const std::string first = std::string("auth users = ") + szNewRsyncName;
        if (first.size() >= sizeof line) {
            KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
            return -1;
        }
        if (KLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, first.c_str(), OP_ADD_AFTER) < 0) {
            kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileAddLine(szStrFile=[%s], szLine=[%s]) failed", __FILE_NAME__,
                        __func__, __LINE__, SZF_RSYNCD_CONF, first.c_str());
            return -1;
        }
        return 0;
    }
    if (!read_auth_users(line, names)) return -1;
    // Both indexes are taken before the list changes; -1 means the name is not listed or was not
    // given.
    const int old_index = szOldName ? KLIBSzListCaseFind(names.get(), szOldName) : -1;
    const int new_index = szNewRsyncName ? KLIBSzListCaseFind(names.get(), szNewRsyncName) : -1;

    switch (iOp) {
    case KEST_NETBKP_OP_ADD:
        // Adding a name already listed succeeds without rewriting the line.
        if (new_index >= 0) return 0;
        if (KLIBSzListPush(&names.ref(), szNewRsyncName) < 0) {
            kest_syslog(LOG_ERR, "%s %s(%d): KLIBSzListPush() failed!! szNewRsyncName=%s", __FILE_NAME__, __func__,
                        __LINE__, szNewRsyncName);
            return -1;
        }
        break;
    case KEST_NETBKP_OP_MODIFY:
        // A renamed entry keeps its place in the list; when the old name is not listed, the new
        // name is appended unless it is listed already.
        if (old_index >= 0) {
            if (KLIBSzListSet(&names.ref(), old_index, szNewRsyncName) < 0) {
                kest_syslog(LOG_ERR,
                            "%s %s(%d): KLIBSzListSet() failed!! \t\t\t\t\t   szOldName=[%s], szNewRsyncName=[%s]",
                            __FILE_NAME__, __func__, __LINE__, szOldName, szNewRsyncName);
                return -1;
            }
            // A rename onto a name listed already would list it twice.
            if (new_index >= 0 && new_index != old_index) SzKLIBSzListRemove(names.get(), new_index);
        } else if (new_index < 0 && KLIBSzListPush(&names.ref(), szNewRsyncName) < 0) {
            kest_syslog(LOG_ERR, "%s %s(%d): KLIBSzListPush() failed!! szNewRsyncName=%s", __FILE_NAME__, __func__,
                        __LINE__, szNewRsyncName);
            return -1;
        }
        break;
    default:
        // Deleting a name that is not listed is only logged; the line is still rewritten and the
        // call returns 0.
        if (old_index < 0 || SzKLIBSzListRemove(names.get(), old_index) == nullptr)
            kest_syslog(LOG_ERR, "%s %s(%d): SzKLIBSzListRemove() failed!! szOldName=%s", __FILE_NAME__, __func__,
                        __LINE__, szOldName);
        break;
    }
    std::string new_line;
    if (!build_auth_users(names.get(), new_line)) return -1;
    // The whole line starting with "auth users =" is replaced; a result of 0, nothing replaced,
    // also counts as failure.
    if (KLIBFileSetLine(SZF_RSYNCD_CONF, kAuthUsersKey, new_line.c_str(), OP_FIND_PREFIX) <= 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileSetLine(szFile=[%s], szKey=[auth users]) failed", __FILE_NAME__,
                    __func__, __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    return 0;
}

// Writes the line "szNewName:szSecret": the line of szOldName is replaced when there is one,
// otherwise the line is appended; a missing file is created holding only this line.
int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName, const char *szSecret) {
    if (szNewName == nullptr || szSecret == nullptr || !names_fit(szOldName, szNewName) ||
        !kest::file::stays_on_one_line(szSecret)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s %s(%d) : bad argument", __FILE_NAME__, __func__, __LINE__);
        return -1;
    }
    // The mode and owner are right again on every way out, failure or not.
    kest::ScopeExit reset_mode([] { [[maybe_unused]] bool ignored = kest::rsyncd::set_secrets_mode_owner(); });
    const std::string line = kest::rsyncd::secrets_line(szNewName, szSecret);

    struct stat status;
    if (::stat(SZF_RSYNCD_SECRETS, &status) != 0) {
        int saved = errno;
        // A missing file is created here, and reset_mode still runs when this returns.
        if (saved == ENOENT) return create_secrets(line);
        KEST_ERR(ERR_KLIB_STAT);
        kest_syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", __FILE_NAME__, __func__, __LINE__,
                    SZF_RSYNCD_SECRETS, saved);
        return -1;
    }
    if (szOldName != nullptr) {
        const std::string key = kest::rsyncd::secrets_key(szOldName);
        // A positive result means the old name's line was replaced; 0, no such line, falls through
        // to appending the new line.
        int set = KLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), line.c_str(), OP_FIND_PREFIX);
        if (set < 0) {
            kest_syslog(LOG_ERR, "%s %s(%d):can not set %s's password", __FILE_NAME__, __func__, __LINE__, szOldName);
            return -1;
        }
        if (set > 0) return 0;
    }
    if (KLIBFileAddLine(SZF_RSYNCD_SECRETS, nullptr, line.c_str(), OP_ADD_AFTER) < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d):can not add %s's password", __FILE_NAME__, __func__, __LINE__, szNewName);
        return -1;
    }
    return 0;
}

extern "C" int KESTNetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret,
                                            int iOp) {
    // Only add and modify need a secret; a delete may pass none.
    const bool secret_needed = iOp != KEST_NETBKP_OP_DELETE;
    if (!needs(iOp, szOldName, szNewName) || (secret_needed && szSecret == nullptr) ||
        !names_fit(szOldName, szNewName) ||
        (szSecret != nullptr && !kest::file::stays_on_one_line(szSecret))) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s %s(%d) : bad parameters", __FILE_NAME__, __func__, __LINE__);
        return -1;
    }
    // Only the operation's own names count.
    const char *old_name = iOp == KEST_NETBKP_OP_ADD ? nullptr : szOldName;
    // An add ignores any szOldName and a delete ignores any szNewName, so the files see only the
    // names the operation uses.
    const char *new_name = iOp == KEST_NETBKP_OP_DELETE ? nullptr : szNewName;
    // The admin account's rsync name is root in both files, the same mapping
    // KESTNetBackupGetServerPasswd uses when it reads the password.
    if (old_name != nullptr && std::strcmp(old_name, "admin") == 0) old_name = "root";
    if (new_name != nullptr && std::strcmp(new_name, "admin") == 0) new_name = "root";

    // The daemon is stopped before its files change; a failed stop is only logged.
    if (run_script("stop") < 0)
        kest_syslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", __FILE_NAME__, __func__, __LINE__);
    if (NetBackupSetAuthUser(old_name, new_name, iOp) < 0) return -1;

    char found[256] = "";
    // The configuration must point the daemon at the secrets file; the line is added when it is
    // missing.
    int has_secrets_file = KLIBFileGetLine(SZF_RSYNCD_CONF, kest::rsyncd::kSecretsFileLine, found, sizeof found, 0);
    if (has_secrets_file < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileGetLine(szFile=[%s], szKey=[%s]) failed", __FILE_NAME__, __func__,
                    __LINE__, SZF_RSYNCD_CONF, kest::rsyncd::kSecretsFileLine);
        return -1;
    }
    if (has_secrets_file == 0 &&
        KLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, kest::rsyncd::kSecretsFileLine, OP_ADD_AFTER) < 0) {
        kest_syslog(LOG_ERR, "%s %s(%d): KLIBFileAddLine(szFile=[%s], szLine=[%s]) failed", __FILE_NAME__, __func__,
                    __LINE__, SZF_RSYNCD_CONF, kest::rsyncd::kSecretsFileLine);
        return -1;
    }
    // Delete removes the old name's secrets line; add and modify write the new name's line,
    // replacing the old name's line when it exists.
    int changed = iOp == KEST_NETBKP_OP_DELETE ? NetBackupDelSecret(old_name)
                                               : NetBackupSetRsyncdSecrets(old_name, new_name, szSecret);
    if (changed < 0) return -1;

    ::sleep(kRestartPauseSeconds);
    // A failed start is only logged; the call still returns 0 because both files were changed.
    if (run_script("start") < 0)
        kest_syslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", __FILE_NAME__, __LINE__, __func__);
    return 0;
}
