/*
 * Rsync accounts of the network backup server: the rsync names allowed in
 * ("auth users" of "/etc/rsyncd.conf") and their secrets, one line each in
 * "/etc/rsyncd.secrets":
 *
 *     rsync name ":" password hash "|" password text
 *
 * The rsync name is the account name, "admin" written as "root". The hash is
 * crypt(3) of the password with the fixed salt "tbqe" (KESTNetBkpCryptPass);
 * the text is the password's stored form of KESTStrCryptEncode
 * (kest/password.h). The secrets file has mode 0640, owner 0 and group 25
 * after every change. No secret, nor any part of one, reaches the log.
 *
 * No lock is taken here: the account operations that call these hold the
 * account locks.
 */
#ifndef KEST_NETBKP_H
#define KEST_NETBKP_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

#define SZF_RSYNCD_CONF "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT "/usr/kest/etc/rc.d/S84rsyncd.sh"

/* Operations of KESTNetBackupSetServerPasswd. */
#define KEST_NETBKP_OP_ADD    1 /* new name and secret */
#define KEST_NETBKP_OP_MODIFY 2 /* old name, new name and secret */
#define KEST_NETBKP_OP_DELETE 3 /* old name */

/* Adds, renames or deletes the rsync account `szOldName` / `szNewName`
 * ("admin" is taken as "root") with the secret `szSecret` (everything after
 * the colon of its secrets line) in "auth users" and in the secrets file,
 * around a stop and a start of the rsync daemon (a pause of two seconds
 * before the start). Returns 0, or -1 with 0x0D00 (an argument the operation
 * needs is missing, or a name or secret that cannot be one field of a line),
 * 0x0100 (the "auth users" line would exceed 127 bytes) or the code of the
 * failed file operation; the daemon then stays stopped. */
int KESTNetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret, int iOp);

/* The steps of KESTNetBackupSetServerPasswd, each on its own and without
 * the daemon's stop and start; no lock is taken (the caller holds the
 * account locks). The names are used as given ("admin" is not mapped). */

/* Brings the "auth users" line of "/etc/rsyncd.conf" in step with adding
 * `szNewRsyncName` (KEST_NETBKP_OP_ADD), renaming `szOldName` to it
 * (KEST_NETBKP_OP_MODIFY) or deleting `szOldName` (any other operation); a
 * file without the line gets one. Returns 0, or -1 with 0x0D00 (a name the
 * operation needs is missing, or a name that cannot be one field of a
 * line), 0x0100 (the line would exceed 127 bytes) or the code of the failed
 * file operation. */
int NetBackupSetAuthUser(const char *szOldName, const char *szNewRsyncName, int iOp);

/* Replaces the secrets line of `szOldName` (with a null `szOldName`, or
 * when it has no line, adds one) by the line of `szNewName` with the secret
 * `szSecret`; a missing secrets file is created. Returns 0, or -1 with
 * 0x0D00 (null new name or secret, or a name or secret that cannot be one
 * field of a line) or the code of the failed file operation. */
int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName, const char *szSecret);

/* Deletes the secrets line of `szName`; a missing line or file is no error.
 * Returns 0, or -1 with 0x0D00 (null name, or one that cannot be a field of
 * a line) or the code of the failed file operation. */
int NetBackupDelSecret(const char *szName);

/* Copies the secret of the account `szName` ("admin" reads the line of
 * "root"): the text after the first colon of its secrets line, cut to
 * `cbBuf` bytes. Returns 0, or -1 with 0x0D00 (null argument, negative
 * size), 0x2000 (no such line), 0x0900 or 0x4000 (a line without a colon). */
int KESTNetBackupGetServerPasswd(const char *szName, char *szBuf, int cbBuf);

/* Returns 1 when `szName` is "root", "admin" or "rsync" ignoring case (the
 * names of the network backup accounts), else 0 (also for a null name). */
int KESTNetBackupIsReservedName(const char *szName);

/* Zero-fills `szBuf` of `cbBuf` bytes and copies into it crypt(3) of
 * `szPassword` with the salt "tbqe" (cut to the buffer). Returns 0, or -1
 * with 0x0D00 (null argument, size below 1) or 0x8000 (crypt failed). */
int KESTNetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf);

KEST_END_DECLS

#endif
