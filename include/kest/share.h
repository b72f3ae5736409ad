/*
 * Share database: the shared folders of "/usr/kest/etc/smb.conf" kept in
 * the record file "/tmp/.db.kestshare.0844".
 *
 * Every share section is stored as a packed share record under its name
 * upper-cased (NUL counted in the key); the reserved sections [global],
 * [home] and [printers] are stored as packed line lists under "#GLOBAL",
 * "#HOME" and "#PRINTERS". The user lists of a share are kept canonical and
 * without the "nobody" framing that smb.conf carries.
 *
 * KESTShareGet and KESTShareEnum take the share lock shared; the other
 * operations run under the caller's locks. Records are one allocation each,
 * released with free().
 */
#ifndef KEST_SHARE_H
#define KEST_SHARE_H

#include <kest/bdb.h>
#include <kest/kest_defs.h>
#include <kest/szlist.h>

#include <stdint.h>
#include <stdio.h>

KEST_BEGIN_DECLS

#define ERR_KEST_SHARE_INVALID_NAME 0x1200 /* invalid share name */
#define ERR_KEST_SHARE_EXISTS       0x1300 /* a share with that name exists */
#define ERR_KEST_SHARE_NOT_FOUND    0x1400 /* no such share */
#define ERR_KEST_SHARE_NO_KIND      0x2200 /* a section without kind reached the store step */
#define ERR_KEST_SHARE_ACCESS_CONF  0x8000 /* "guest ok"/"writeable" without an access type */
#define ERR_KEST_SHARE_RELATIVE_PATH 0x9900 /* the path does not start with '/' */
#define ERR_KEST_SHARE_ACCESS_TYPE  0xB600 /* fType has none of the bits 1, 2, 4 */

/* Access type of a share as a whole (fType). */
#define KEST_SHARE_READ_ONLY  1
#define KEST_SHARE_READ_WRITE 2
#define KEST_SHARE_NO_ACCESS  4

/* Share kinds of KESTShareEnum. */
#define KEST_SHARE_KIND_NORMAL 1
#define KEST_SHARE_KIND_USB    2 /* "usbshare" + digits, "usbbackup" */
#define KEST_SHARE_KIND_SATA   4 /* "satashare", "satabackup" */

#define KEST_SHARE_NAME_MAX_CHARS 32

#define SZF_SMB_CONF      "/usr/kest/etc/smb.conf"
#define SZ_SHARE_DB       "/tmp/.db.kestshare.0844"
#define SZ_SHARE_DB_TMP   "/tmp/.db.kestshare.tmp"

/* A share: header and strings in one allocation; an absent string is "". */
typedef struct KESTSHARE {
    char *szName;         /* section name */
    char *szComment;      /* "comment" */
    char *szPath;         /* "path", absolute */
    char *szInvalidUsers; /* "invalid users": names and "@group" references */
    char *szWriteList;    /* "write list" */
    char *szReadList;     /* "read list" */
    int32_t fType;        /* KEST_SHARE_READ_ONLY, _READ_WRITE or _NO_ACCESS */
    int32_t browseable;   /* 1 or 0 */
    int32_t ftpWriteOnly; /* 1 or 0 */
    uint32_t cbAlloc;     /* capacity of the allocation */
    uint32_t cbSize;      /* bytes in use: header and strings */
} KESTSHARE;

/* The open share record file. */
typedef struct KESTSHAREDB {
    KESTBDB *pBDb;
} KESTSHAREDB;

/* Validates a record whose strings may lie anywhere and returns a new
 * compact copy (free() it), or NULL with 0x0D00 (no name or path, negative
 * numbers, a text holding a line break), 0x1200 (invalid name), 0x9900
 * (relative path) or 0x0200. */
KESTSHARE *KESTShareAlloc(const KESTSHARE *pShare);

/* Builds a share record from a section of smb.conf: its name and its
 * key-value map. The user lists are made canonical through the live group
 * and user sets. Returns the new record, or NULL. */
KESTSHARE *KESTShareAllocFromConf(const char *szSection, const KLIBSzHash *pConf);

/* Reads the share `szName` (any case) under the share lock. Returns 0 with
 * the record in *ppShare (allocated when NULL, else grown as needed), or -1
 * with 0x0400, 0x0500, 0x0900 or 0x1400. */
int KESTShareGet(const char *szName, KESTSHARE **ppShare);

/* Appends to *ppList the names of the shares of the kinds `kinds` (bits
 * KEST_SHARE_KIND_*, 1..7) under the share lock. Returns the number
 * appended, or -1 with 0x0D00, 0x0400, 0x0900 or the list's code. */
int KESTShareEnum(KLIBSzList **ppList, int kinds);

/* Opens, or creates and builds from smb.conf, the record file `szPath` and
 * puts the set in *ppShareDb (a set held there is closed first). Returns 1
 * when created and built, 0 when opened, -1 on failure. */
int KESTShareDBOpenFile(KESTSHAREDB **ppShareDb, const char *szPath);

/* Opens the live record file and checks it against smb.conf (rebuilding
 * when it changed). Returns the set, or NULL. */
KESTSHAREDB *KESTShareDBOpen(void);

/* Closes the record file and frees the set; NULL is ignored. */
void KESTShareDBClose(KESTSHAREDB *pShareDb);

/* Rebuilds or reopens the record file when it was replaced or smb.conf
 * changed. Returns 0 (nothing to do), 1 (rebuilt or reopened) or -1. */
int KESTShareDBCheckAndRebuild(KESTSHAREDB **ppShareDb);

/* Reads the share `szName` (any case) into *ppShare (allocated when NULL,
 * else grown). Returns 0, or -1 with 0x1400, 0x0D00 or the store's code. */
int KESTShareDBGet(KESTSHAREDB *pShareDb, const char *szName, KESTSHARE **ppShare);

/* Stores a share; with an old name the share stored under it is removed
 * first, without one an existing share of the same name fails with 0x1300.
 * Returns 0, or -1 with the codes of KESTShareAlloc or the store's code. */
int KESTShareDBSet(KESTSHAREDB *pShareDb, const char *szOldName, const KESTSHARE *pShare);

/* Deletes the share `szName` (any case). Returns 0, or -1 with 0x2000. */
int KESTShareDBDelete(KESTSHAREDB *pShareDb, const char *szName);

/* Reads the next share (reserved sections and markers skipped) into
 * *ppShare. Returns 0, or -1 with 0xB500 at the end or the store's code. */
int KESTShareDBCursorGet(KESTSHAREDB *pShareDb, KESTSHARE **ppShare);

/* Writes smb.conf from the record file (reserved sections first, then the
 * shares by upper-cased name) through a temporary file renamed over it, and
 * refreshes the sync time. Returns 0, or -1. */
int KESTShareDBDump(KESTSHAREDB *pShareDb);

/* Fills the record file from the open smb.conf stream `pConf`. Returns 0,
 * or -1. */
int KESTShareDBBuild(FILE *pConf, KESTSHAREDB *pShareDb);

/* Packs a share record into a new block (free() it) of *pcbPacked bytes:
 * big-endian words, the strings after them. Returns the block, or NULL with
 * 0x0D00 or 0x0200. */
void *KESTShareDBPack(const KESTSHARE *pShare, int *pcbPacked);

/* Unpacks a packed share of `cbPacked` bytes into *ppShare (allocated when
 * NULL, else grown). Returns 0, or -1 with 0x4000 (a malformed block),
 * 0x0D00 or 0x0200. */
int KESTShareDBUnPack(const void *pPacked, int cbPacked, KESTSHARE **ppShare);

KEST_END_DECLS

#endif
