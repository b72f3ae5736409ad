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

#include <kest/kest_defs.h>
#include <kest/szlist.h>
#include <kest/user.h>

#include <stdint.h>

KEST_BEGIN_DECLS

/* A walk of the user records ended with an error other than its end. */
#define ERR_KEST_USER_WALK 0x9800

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

KEST_END_DECLS

#endif
