/*
 * User and group operations: the calls the rest of the system makes to read
 * and change accounts. Each takes the account locks (kest/lock.h, 5-second
 * wait), opens the record files it needs (kest/user.h, kest/group.h,
 * kest/share.h), works on them, writes the text files back and releases
 * everything before it returns: reads hold the password lock shared, writes
 * hold their locks exclusive. A change that touches several files (the
 * account files, smb.conf, /etc/group, the service files) reports a failure
 * of any of them; the record files are brought in line with the text files
 * again at the next open.
 */
#ifndef KEST_ACCOUNT_H
#define KEST_ACCOUNT_H

#include <kest/group.h>
#include <kest/kest_defs.h>
#include <kest/szlist.h>
#include <kest/user.h>

#include <stdint.h>

KEST_BEGIN_DECLS

/* A walk of the user records ended with an error other than its end. */
#define ERR_KEST_USER_WALK 0x9800
/* KESTGroupSet: a group of the new name exists already. */
#define ERR_KEST_GROUP_EXISTS 0x1700

/* Operations of KESTSmmspGroupSet. */
#define KEST_SMMSP_OP_ADD    1 /* new name */
#define KEST_SMMSP_OP_RENAME 2 /* old and new name */
#define KEST_SMMSP_OP_DELETE 3 /* old name */

/* Type bits of KESTUserEnum. */
#define KEST_USER_ENUM_LOCAL       1 /* local users */
#define KEST_USER_ENUM_DOMAIN      2 /* domain users */
#define KEST_USER_ENUM_DOMAIN_USED 4 /* domain users named in the shares' write lists */

/* Bytes of the LM and NT hash texts of KESTUserGetSmbPasswd (32 hex and NUL). */
#define KEST_USER_SMB_HASH_TEXT_SIZE 33

/* One local user of KESTLocalUserInfoEnum. */
typedef struct KESTLOCALUSERINFO {
    int32_t uid;
    int32_t gid;
    char *szName; /* as written in /etc/passwd */
    struct KESTLOCALUSERINFO *next;
} KESTLOCALUSERINFO;

/* Reads the user `szName` (any letter case) into *ppUser (NULL: allocated;
 * release with KESTUserFree). Returns 0, or -1 with 0x0400 (lock), 0x0900
 * (the record files cannot be opened), 0x0500 (unlock) or the code of
 * KESTUserDBGet (0x1D00: no such user). */
int KESTUserGet(const char *szName, KESTUSER **ppUser);

/* Reads the user of `uid` (the first name stored under it) as KESTUserGet.
 * Returns 0, or -1 with 0x1D00 (no such uid) or the codes of KESTUserGet. */
int KESTUserGetByUID(int uid, KESTUSER **ppUser);

/* Copies the LM and NT hash texts of the user's Samba password line into
 * the two buffers, each of exactly 33 bytes. Returns 0, or -1 with 0x0D00
 * (null argument, another size), 0x1D00 (no Samba line), 0x4000 (a line
 * without its 7 fields) or the lock and open codes of KESTUserGet. */
int KESTUserGetSmbPasswd(const char *szName, char *szLM, int cbLM, char *szNT, int cbNT);

/* Appends to *ppList (which may move) the names of the users of the kinds in
 * `type` (KEST_USER_ENUM_*), as written in /etc/passwd: never root or another
 * local account with a uid below 1024, nor uid 1025 without guest support.
 * Returns the number of names appended, or -1 with 0x0D00 (null list, no
 * known type bit), 0x9800 (the walk failed) or the lock and open codes. */
int KESTUserEnum(KLIBSzList **ppList, int type);

/* Makes *ppHead a new list of the local users KESTUserEnum lists, in the
 * order of their upper-cased names. Returns the number of nodes, or -1 with
 * *ppHead NULL and the code of KESTUserEnum. */
int KESTLocalUserInfoEnum(KESTLOCALUSERINFO **ppHead);

/* Frees every node and name of the list and sets *ppHead to NULL. */
void KESTLocalUserInfoFree(KESTLOCALUSERINFO **ppHead);

/* Stores new password hashes: for each i the crypt hash pszHash[i] and the
 * 32-character LM and NT hash texts pszLM[i] and pszNT[i] of the user
 * ppUsers[i] (entries with a missing part, or whose user has no shadow or
 * Samba line, are skipped), then writes the text files. Returns 0, or -1
 * with 0x0D00 (a null array, negative count, a hash text holding a ':' or a
 * line break), the lock and open codes, or the code of the failing write. */
int KESTUserSetPasswd(KESTUSER *const *ppUsers, const char *const *pszHash, const char *const *pszLM,
                      const char *const *pszNT, int count);

/* Adds (szOldName NULL) or updates each user ppUsers[i] in one pass under
 * the password, group and share locks. An update stores the user under the
 * old name pszOldNames[i], with the home folder "/var/services/homes/<new
 * name>" (uid and gid -1 keep the old uid and take gid 100; a new user's uid
 * -1 is allocated). Entries that fail are logged and left out; once one
 * entry is stored the account files are written and everything that names
 * the users follows: renamed users in the share lists and group members, the
 * guest login of the AFP service, the network backup accounts, the home
 * folders under the share "homes" (moved, or created for new users) and the
 * FTP chroot list. Returns 0; -1 when no entry could be stored (the code of
 * the last failure), with 0x0D00 (null array, negative count), the lock and
 * open codes, or the code of the first of the later steps that failed (the
 * others are still carried out). The callers' records are not changed. */
int KESTUserSetBatch(const char *const *pszOldNames, KESTUSER *const *ppUsers, int count);

/* KESTUserSetBatch with one entry. */
int KESTUserSet(const char *szOldName, KESTUSER *pUser);

/* Applies the renames (upper-cased old user name -> new name) to the
 * invalid, write and read lists of every share and writes smb.conf. Runs
 * under the caller's locks. Returns 0, or -1 (the share records are then
 * built again from smb.conf at the next open). */
int KESTUserModifySmbConf(const KLIBSzHash *pRenames);

/* Applies the renames to the members of "users", of the domain groups and of
 * the groups above gid 65535, and writes /etc/group when one changed. Runs
 * under the caller's locks. Returns 0, or -1 (the group records are then
 * rebuilt from /etc/group). */
int KESTUserModifyGroup(const KLIBSzHash *pRenames);

/* Applies the renames to the comma-separated list `szList`: returns 1 with
 * the new list (empty entries dropped) in the growable buffer *pszOut of
 * *pcbOut bytes (kest/szlist.h), 0 when no entry is renamed (the buffer is
 * left alone), or -1 with 0x0D00 or 0x4000. */
int KESTUserModifyListConfig(const char *szList, char **pszOut, int *pcbOut, const KLIBSzHash *pRenames);

/* Appends to *ppList, once each, the domain users that the shares' write
 * lists name directly or through a group ("@CORP\domain users" names all).
 * Returns the number appended, or -1 with 0x0D00, 0x0400, 0x0900 or the
 * code of a failed read. */
int KESTUserPushDUserUsed(KLIBSzList **ppList);

/* Adds (szOldName NULL) or updates the group under the password, group and
 * share locks (gid -1 is allocated from 65536), writes /etc/group, and
 * carries a rename into the shares' user lists ("@Old" becomes "@New"; a
 * reference written in another letter case is left). Returns 0, or -1 with
 * 0x0400, 0x0900, 0x0D00 (null record, empty name, no free gid), 0x1700 (the
 * new name is taken), 0x1800 (no such group), 0x0500 or the code of the
 * failed write. */
int KESTGroupSet(const char *szOldName, const KESTGROUP *pGroup);

/* Appends the members of the group to *ppList: every local user for
 * "users", else the group's members that exist. Returns 0, or -1 with 0x0D00,
 * 0x1800 (no such group) or the code of the failed read. */
int KESTGroupListMember(const char *szName, KLIBSzList **ppList);

/* Adds (KEST_SMMSP_OP_ADD), renames or removes a member of the mail service
 * group "smmsp" (gid 25) and writes the group. Returns 0, or -1 with 0x0D00,
 * 0x1800 (no group "smmsp") or the code of KESTGroupSet. */
int KESTSmmspGroupSet(const char *szOldName, const char *szNewName, int iOp);

KEST_END_DECLS

#endif
