/*
 * Group database: the group record, the three record files that mirror
 * "/etc/group", "/etc/group_desc" and the domain group list, and the valid
 * user lists that turn lists of names and "@group" references into lists of
 * the accounts that exist.
 *
 * Group names are looked up by their UTF-8 upper-case form with the NUL
 * counted in the key length. Groups with a gid of 65535 or less are system
 * groups: they are never deleted. Groups made through this library get gids
 * from 65536 to 196607. A name holding a backslash ("DOMAIN\group") is a
 * domain group, which is read but never written.
 *
 * Only KESTGroupGet takes locks of its own (the password and group locks,
 * shared); the KESTGroupDB* operations run under the caller's locks.
 * Records are one allocation each, released with free().
 */
#ifndef KEST_GROUP_H
#define KEST_GROUP_H

#include <kest/bdb.h>
#include <kest/kest_defs.h>
#include <kest/user.h>

#include <grp.h>
#include <stdint.h>
#include <stdio.h>

KEST_BEGIN_DECLS

#define ERR_KEST_GROUP_INVALID_NAME 0x1600 /* invalid or empty group name */
#define ERR_KEST_GROUP_NOT_FOUND    0x1800 /* no such group */
#define ERR_KEST_GROUP_NO_FREE_GID  0x1900 /* no free gid between 65536 and 196607 */
#define ERR_KEST_GROUP_SYSTEM       0xB700 /* a system group (gid 65535 or less) */

#define KEST_GROUP_TYPE_LOCAL  1
#define KEST_GROUP_TYPE_DOMAIN 2

#define KEST_GROUP_NAME_MAX_CHARS 15
#define KEST_GROUP_SYSTEM_GID_MAX 65535
#define KEST_GROUP_GID_MIN        65536
#define KEST_GROUP_GID_MAX        196607

#define SZF_GROUP      "/etc/group"
#define SZF_GROUP_DESC "/etc/group_desc"
#define SZF_DOMAIN_GROUP "/usr/kest/etc/private/domain_group"
#define SZ_GROUP_DB_PREFIX     "/tmp/.db.group"
#define SZ_GROUP_DB_TMP_PREFIX "/tmp/.db.group.tmp"
/* The index line that carries the gid counter across rebuilds. */
#define SZ_GROUP_GID_INDEX "_@GID__INDEX@_"

/* A group: header, member pointer array and strings in one allocation. */
typedef struct KESTGROUP {
    char *szName;       /* name as written in /etc/group */
    int32_t gid;        /* -1 asks for a new gid when written */
    char **ppMembers;   /* member names, NULL-terminated; never "nobody" */
    int32_t type;       /* KEST_GROUP_TYPE_* */
    uint32_t cbAlloc;   /* size of the allocation */
} KESTGROUP;

/* The open record files of the group database. */
typedef struct KESTGROUPDB {
    KESTBDB *pGRPName; /* upper name -> group line */
    KESTBDB *pGRPGID;  /* "%06d" gid -> upper name (duplicates allowed) */
    KESTBDB *pGRPDesc; /* upper name -> /etc/group_desc line */
} KESTGROUPDB;

/* Builds (or rebuilds in place) the record *ppGroup, whose recorded size is
 * its cbAlloc, from a name, a gid and a NULL-terminated member array; empty
 * members and "nobody" are left out. Returns 0, or -1 with 0x0D00 (missing
 * argument, a string inside the record being rebuilt) or 0x0200. */
int KESTGroupAlloc2(KESTGROUP **ppGroup, const char *szName, int gid, const char *const *ppMembers);

/* Returns a new record unpacked from the group line "name:x:gid:members",
 * or NULL with the code of KESTGroupDBUnpack. */
KESTGROUP *KESTGroupAlloc(const char *szLine);

/* Unpacks a group line (exactly 4 ':'-separated fields, a non-empty name)
 * into *ppGroup (allocated when NULL). Returns 0, or -1 with 0x4000 (field
 * count), 0x1600 (empty name), 0x0D00 or 0x0200. */
int KESTGroupDBUnpack(const char *szLine, KESTGROUP **ppGroup);

/* Points the system group entry at the record's name, gid and members,
 * with the password "x". The entry stays valid while the record lives.
 * Returns 0, or -1 with 0x0D00. */
int KESTGroupToUnixGroup(KESTGROUP *pGroup, struct group *pUnixGroup);

/* Packs a system group entry into the "/etc/group" line (members made
 * canonical through the live user set, "nobody"-framed above gid 65535) in
 * the growable buffer *pszBuf of *pcbBuf bytes. Returns the length with the
 * NUL, or -1 with 0x1600 (empty name), 0x0D00 or the code of the valid user
 * list. */
int KESTGroupDBPackFromUnix(const struct group *pUnixGroup, char **pszBuf, int *pcbBuf);

/* Reads the group `szName` (any case) under the password and group locks.
 * Returns 0 with a new record in *ppGroup (free() it), or -1 with 0x0400,
 * 0x0500, 0x0900, 0x1800 or 0x0D00. */
int KESTGroupGet(const char *szName, KESTGROUP **ppGroup);

/* Opens, or creates and builds, the three record files named by `szPrefix`
 * and puts the set in *ppGroupDb (a set held there is closed first).
 * Returns 1 when created and built, 0 when opened, -1 on failure. */
int KESTGroupDBOpenFile(KESTGROUPDB **ppGroupDb, const char *szPrefix);

/* Opens the live set and checks it against the text files (rebuilding when
 * they changed). Returns the set, or NULL. */
KESTGROUPDB *KESTGroupDBOpen(void);

/* Closes the files of a set and frees it; NULL is ignored. */
void KESTGroupDBClose(KESTGROUPDB *pGroupDb);

/* Rebuilds or reopens the set when its files were replaced or its text
 * files changed. Returns 0 (nothing to do), 1 (rebuilt and/or reopened) or
 * -1. */
int KESTGroupDBCheckAndRebuild(KESTGROUPDB **ppGroupDb);

/* Builds a new set from the text files and renames it over the live one.
 * Returns 0, or -1. */
int KESTGroupDBRebuild(void);

/* Fills the set's files from "/etc/group", the domain group list and
 * "/etc/group_desc". Returns 0, or -1 (0x0900, 0x4000, 0xB200, ...). */
int KESTGroupDBBuild(KESTGROUPDB *pGroupDb);

/* Stores the modification times of "/etc/group" (or the open stream
 * `pGroup`) and of "/etc/group_desc" (or `pDesc`) as the set's sync times.
 * Returns 0, or -1 with 0x0900 or the store's code. */
int GroupDbConfSyncTimeSet(KESTGROUPDB *pGroupDb, FILE *pGroup, FILE *pDesc);

/* Reads the next group of the kinds `kinds` (bits: 1 local, 2 domain) into
 * *ppGroup; with `all` 0, local system groups other than "users" are
 * skipped. Returns 0, or -1 with 0xB500 at the end, 0x1800 on a cursor
 * error. */
int KESTGroupDBGetByCursor(KESTGROUPDB *pGroupDb, KESTGROUP **ppGroup, int kinds, int all);

/* Stores a local group; with an old upper name, the group stored under it
 * is replaced (a system group only under its own name, and never "users").
 * Returns 0, or -1 with 0x0D00, 0x1600, 0xB700, 0x1800 or the store's code. */
int KESTGroupDBSet(KESTGROUPDB *pGroupDb, const char *szOldUpper, int cbOldUpper, KESTGROUP *pGroup);

/* Deletes a local group that is not a system group, with its gid and
 * description records. Returns 0, or -1 with 0x1800, 0xB700 or the store's
 * code. */
int KESTGroupDBDelete(KESTGROUPDB *pGroupDb, const char *szUpper, int cbUpper);

/* Returns 1 when a group is stored under the upper name (its stored name,
 * up to the first ':', copied into `szBuf` of `cbBuf` bytes when given), or
 * 0 with 0x1800 (0x0100 when the name does not fit the buffer). */
int KESTGroupDBCheckExists(KESTGROUPDB *pGroupDb, const char *szUpper, int cbUpper, char *szBuf, int cbBuf);

/* Returns a free gid from 65536 to 196607 after the last one allocated, or
 * -1 with 0x1900 or 0xB200. */
int KESTGroupGetFreeGid(KESTGROUPDB *pGroupDb);

/* Writes "/etc/group" (index line, then local groups in gid order) and
 * "/etc/group_desc", each through a temporary file renamed over it, and
 * refreshes the sync times. Returns 0, or -1. */
int KESTGroupDBDump(KESTGROUPDB *pGroupDb);

/* Turns the NULL-terminated array of user names into the canonical
 * comma-separated list of the users that exist (stored names, "nobody" and
 * repeats dropped) in the growable buffer *pszBuf of *pcbBuf bytes. Group
 * references fail with 0x4000. Returns 0, or -1. */
int KESTUserGetValidUserList(const char *const *ppNames, char **pszBuf, int *pcbBuf);

/* As KESTUserGetValidUserList for the comma-separated `szList`, with the
 * given user set and, for "@group" references, the group set (NULL: such a
 * reference fails with 0x4000). Returns 0, or -1. */
int KESTUserGetValidUserList2(const char *szList, char **pszBuf, int *pcbBuf, KESTGROUPDB *pGroupDb,
                              KESTUSERDB *pUserDb);

KEST_END_DECLS

#endif
