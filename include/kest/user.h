/*
 * User records and the user database.
 *
 * The accounts live in four text files: "/etc/passwd", "/etc/shadow",
 * "/etc/kestuser.conf" (privilege and mail address of each user) and the
 * Samba password file "/usr/kest/etc/private/smbpasswd"; domain accounts of a
 * Windows domain member are listed in "/usr/kest/etc/private/domain_user".
 * The database mirrors them in five record files (kest/bdb.h) named
 * "/tmp/.db.user" followed by ".name.0844", ".misc.0844", ".shadow.0844",
 * ".smb.0844" and ".uid.0844", keyed by the user name upper-cased
 * (KLIBUnicodeUTF8StrUpper) with its NUL counted, except the uid file, keyed
 * by the uid as "%06d" with its NUL. The shadow and Samba record files hold
 * password hashes and are readable by their owner only.
 *
 * The record files are built from the text files when they are created,
 * rebuilt (under "/tmp/.db.user.tmp", then renamed over the live files) when
 * a text file changed behind their back, written user by user, and dumped
 * back into the text files, which are replaced by rename with their owner
 * and mode kept. A name containing a backslash ("DOMAIN\user") is a domain
 * account; only local accounts are written.
 *
 * None of these operations takes the account locks: callers hold the
 * password lock (kest/lock.h) around them.
 */
#ifndef KEST_USER_H
#define KEST_USER_H

#include <kest/bdb.h>
#include <kest/kest_defs.h>

#include <pwd.h>
#include <shadow.h>
#include <stdint.h>

KEST_BEGIN_DECLS

#define KEST_USER_TYPE_LOCAL  1
#define KEST_USER_TYPE_DOMAIN 2

/* Privilege of "admin" and of domain users as kestuser.conf readers know them. */
#define KEST_USER_PRIVILEGE_ADMIN  31
#define KEST_USER_PRIVILEGE_DOMAIN 3

/* Longest user name, in characters. */
#define KEST_USER_NAME_MAX_CHARS 64

/* Bytes of an upper-cased name with its NUL that a look-up can hold. */
#define KEST_USER_UPPER_NAME_SIZE 492

/* The uids handed out to new users, and the reserved ones. */
#define KEST_USER_UID_FIRST 1024
#define KEST_USER_UID_LAST  3072
#define KEST_USER_UID_ADMIN 1024
#define KEST_USER_UID_GUEST 1025

/* A user record: one allocation, the header followed by copies of its
 * strings; no string is NULL. Released with KESTUserFree (or free). */
typedef struct KESTUSER {
    char *szName;     /* as written in /etc/passwd */
    char *szPasswd;   /* the stored crypt hash; when writing, that hash or a new clear password */
    int32_t uid;      /* -1 when writing asks for a new uid */
    int32_t gid;      /* -1 when writing means 100 */
    char *szGecos;    /* description, unescaped */
    char *szHomeDir;
    char *szShell;
    int32_t expire;   /* expiry day (days since the epoch), 0 none, -1 for domain users */
    char *szMail;
    int32_t type;     /* KEST_USER_TYPE_* */
    int32_t privilege;
    uint32_t cbAlloc; /* size of the whole allocation */
} KESTUSER;

/* The open record-file set. */
typedef struct KESTUSERDB {
    KESTBDB *pPWDName;    /* upper name -> passwd line */
    KESTBDB *pPWDUID;     /* "%06d" uid -> upper name, several under one uid */
    KESTBDB *pPWDSMB;     /* upper name -> smbpasswd line */
    KESTBDB *pPWDKestser; /* upper name -> kestuser.conf line */
    KESTBDB *pPWDShadow;  /* upper name -> shadow line */
} KESTUSERDB;

/* ---- Records ------------------------------------------------------------ */

/* Builds the record *ppUser (NULL: allocated; else grown in place, so the
 * pointer may move) from the given fields; NULL strings become empty ones.
 * `type` follows from a backslash in the name. Returns 0, or -1 with 0x0D00
 * (NULL or empty name, a string that points into the record itself) or
 * 0x0200. */
int KESTUserAlloc(KESTUSER **ppUser, const char *szName, const char *szPasswd, int uid, int gid,
                  const char *szGecos, const char *szHomeDir, const char *szShell, int expire, const char *szMail,
                  int privilege);

/* Releases a record; NULL is accepted. */
void KESTUserFree(KESTUSER *pUser);

/* Returns 1 when `szName` may be written as a user name: not empty, at most
 * 64 characters, not starting with a space or '-', not ending with a space,
 * every byte an ASCII letter or digit, '.', '-', '_', a space or a byte with
 * the high bit set. Else 0. */
int KESTUserIsValidName(const char *szName);

/* Returns 1 unless "guestsupport" of "/etc.defaults/kestinfo.conf" is "no";
 * read once per process. With guest support uid 1025 is the guest account. */
int KESTUserIsGuestSupport(void);

/* Returns 1 when `szPasswd` holds an MD5 crypt hash ("$1$" followed by more
 * than 9 characters), else 0. */
int KESTUserIsPasswdMD5Encrypt(const char *szPasswd);

/* Returns the MD5 crypt(3) hash of the clear password `szPasswd` in a static
 * buffer valid until the next call. The salt comes from `szSaltSource`: an
 * empty one gives a salt made from the current time, an MD5 hash gives its
 * own salt (so the new hash keeps the old salt), anything else is used as the
 * salt. NULL with 0x0D00 (NULL argument) or 0x8000 (crypt failed). */
const char *SzSDKIWrapMD5Encrypt(const char *szPasswd, const char *szSaltSource);

/* ---- Lines ---------------------------------------------------------------- */

/* Writes the passwd line "name:x:uid:gid:gecos:home:shell" into `szBuf` of
 * `cbBuf` bytes; the gecos is given unescaped and escaped here
 * (KLIBStrEncodeColon), NULL fields are empty. Returns the line's length with
 * its NUL, or -1 with 0x1A00 (NULL or empty name), 0x0D00 (a newline in any
 * field, a ':' in name, home or shell) or 0x0100. */
int KESTUserDBPack(const char *szName, int uid, int gid, const char *szGecos, const char *szHomeDir,
                   const char *szShell, char *szBuf, int cbBuf);

/* Splits the passwd line `szLine` into its 7 fields: the strings are copied
 * into `szBuf` of `cbBuf` bytes and `pPwd` points into it (the gecos stays
 * escaped); uid and gid are read with atoi. Returns 0, or -1 with 0x0D00,
 * 0x4000 (not 7 fields), 0x1A00 (empty name) or 0x0100. */
int KESTUserDBUnpack(const char *szLine, struct passwd *pPwd, char *szBuf, int cbBuf);

/* Splits the shadow line `szLine` into its 9 fields: name, password and seven
 * numbers read with atoi (empty: 0). Returns 0, or -1 as KESTUserDBUnpack. */
int KESTUserDBUnpackShadow(const char *szLine, struct spwd *pSpwd, char *szBuf, int cbBuf);

/* ---- The record-file set ---------------------------------------------- */

/* Opens the five record files named by `szPrefix` and the suffixes. When any
 * is missing (or unusable) the whole set is created anew and built from the
 * text files; a failed build removes it again. On success the set previously
 * in *ppDb (if any) is closed and replaced. Returns 1 created and built, 0
 * opened, or -1 with the code of the failing open or build. */
int KESTUserDBOpenFile(KESTUSERDB **ppDb, const char *szPrefix);

/* Opens the live set "/tmp/.db.user" and, when it existed, checks it against
 * the text files (KESTUserDBCheckAndRebuild). Returns the set, or NULL when
 * it cannot be opened or brought in line with the text files. */
KESTUSERDB *KESTUserDBOpen(void);

/* Closes every open file of the set and frees it. Returns 0; -1 with 0x0D00
 * for NULL. */
int KESTUserDBClose(KESTUSERDB *pDb);

/* The freshness check of kest/bdb.h on the set *ppDb with the pairs name -
 * /etc/passwd, misc - /etc/kestuser.conf, shadow - /etc/shadow, smb -
 * smbpasswd: rebuilds and/or reopens it (replacing *ppDb). Returns 0 nothing
 * done, 1 rebuilt or reopened, -1 with the code of the failing step. */
int KESTUserDBCheckAndRebuild(KESTUSERDB **ppDb);

/* Builds a new set under "/tmp/.db.user.tmp" from the text files and
 * renames it over the live files, marking the replaced name file deprecated.
 * Returns 0, or -1: 0x0900 (the new set cannot be built), 0x0300 or 0x2800
 * (rename). */
int KESTUserDBRebuild(void);

/* Fills the set from the text files and stores their modification times.
 * Returns 0, or -1: 0x0900 (a text file cannot be opened), 0x4000 (a passwd
 * uid that is not a number, a name too long to be a key), 0xB200 (no uid in
 * passwd to start allocating from), or a record-file code. */
int KESTUserDBBuild(KESTUSERDB *pDb);

/* Stores the modification times of the text files as the sync times of the
 * record files. Returns 0, or -1 with 0x0D00 or the code of the failing
 * stat (0x2700) or write. */
int UserDbConfSyncTimeSet(KESTUSERDB *pDb);

/* Writes the four text files from the set, users in ascending uid order
 * (domain users never), kestuser.conf starting with the uid index line; each
 * file is replaced by rename with its owner and mode kept (a new shadow or
 * smbpasswd is readable by its owner only), then the sync times are
 * refreshed. Returns 0, or -1: 0x0900 (a file cannot be created), 0x2900 or
 * 0x0B00 (writing failed), 0x2800 (rename), or a record-file code; a failure
 * before the first rename leaves every text file as it was. */
int KESTUserDBDump(KESTUSERDB *pDb);

/* ---- Users ---------------------------------------------------------------- */

/* Reads the user stored under the upper-cased name into *ppUser (built with
 * KESTUserAlloc: NULL allocates). Returns 0, or -1 with 0x1D00 (no such
 * user), 0x4000 (a malformed stored line), 0x1A00, or the code of the
 * failing read (0x2000: a local user without shadow line). */
int KESTUserDBGet(KESTUSERDB *pDb, const char *szUpperName, KESTUSER **ppUser);

/* Writes the local user `pUser` into the record files: a new user when
 * `szOldUpperName` is NULL, else the user stored under that name is replaced
 * (renamed when the names differ). The password is kept when it equals the
 * stored hash, else hashed as a new clear password (a new user's with a
 * time-based salt, a changed one with the old salt); the Samba hashes follow
 * a changed password. Returns 0, or -1: 0x0D00, 0x1A00 (invalid name),
 * 0x1C00 (the name is taken by another user), 0x1D00 (no old user), 0xB800
 * (renaming a reserved account), 0x4000, 0x8000 (hashing failed), or a
 * record-file code. Nothing is changed when the password cannot be hashed. */
int KESTUserDBSet(KESTUSERDB *pDb, const char *szOldUpperName, int cbOldName, const KESTUSER *pUser);

/* Deletes the local user stored under the upper-cased name from every record
 * file. Returns 0, or -1: 0x0D00 (a domain name), 0x1D00 (no such user),
 * 0xB800 (a reserved uid: 1024 and below, 1025 with guest support), or a
 * record-file code. */
int KESTUserDBDelete(KESTUSERDB *pDb, const char *szUpperName);

/* Returns 1 when a user is stored under the upper-cased name (`cbName` bytes
 * without NUL, or 0 to measure it), else 0. When `szBuf` is given the name as
 * stored in /etc/passwd is copied into it (an empty string with 0x0100 when
 * it does not fit in `cbBuf`). */
int KESTUserDBCheckExists(KESTUSERDB *pDb, const char *szUpperName, int cbName, char *szBuf, int cbBuf);

/* Returns the first free uid after the last one handed out, searching 1024 to
 * 3072 and wrapping around; -1 with 0x1F00 (none free) or 0xB200. */
int KESTUserGetFreeUid(KESTUSERDB *pDb);

KEST_END_DECLS

#endif
