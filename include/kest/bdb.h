/*
 * Keyed record store: the B-tree record files under /tmp that the user,
 * group and share databases keep beside their text files.
 *
 * Keys and values are opaque byte strings with explicit lengths, stored
 * exactly as given (no terminator is added); records are ordered bytewise, a
 * shorter key before a longer one it prefixes. Records whose key begins with
 * '#' are markers (they sort before digits and letters); the store keeps
 * three of its own:
 *
 *   "#KEST@SYNC@TIME"   key length 15: modification time of the mirrored
 *                       text file when the file was last built or dumped
 *   "#KEST@DEPRECATED"  key length 17 (NUL counted): 1 = this file was
 *                       replaced by a rebuilt copy, holders must reopen
 *   "#KEST@EXPIRE@TIME" key length 17: when domain accounts were loaded
 *
 * each holding a 4-byte integer in native byte order.
 *
 * Returned keys and values go into caller-owned growable buffers: a pointer
 * (NULL: allocated as needed) and a size variable (non-zero with a non-NULL
 * pointer). The buffer is grown with KESTCheckAndRealloc when the value is
 * longer than the recorded size; afterwards the size variable holds the
 * length of the value just returned. The caller frees the buffer.
 *
 * The files hold account data and some hold password equivalents, and they
 * live in the world-writable /tmp: they are created by this process with
 * O_EXCL and never through a symbolic link, writable by their owner only
 * (KESTBDbOpen: mode 0644; KESTBDbOpenEx: the mode given, 0600 for secrets).
 * An existing file that is a symbolic link, not a regular file, or owned by
 * another user is never used: without O_CREAT the open fails as for a missing
 * file (0x0700), with O_CREAT it is removed and created anew, so the caller
 * builds it again. A process running as root sets the mode again after each
 * open.
 *
 * The layer takes no locks: the account databases hold the account locks
 * around their use of these files. A handle belongs to one thread at a time.
 */
#ifndef KEST_BDB_H
#define KEST_BDB_H

#include <kest/kest_defs.h>
#include <kest/szlist.h>

#include <time.h>

KEST_BEGIN_DECLS

/* An open record file with its cursor state. Released by KESTBDbClose. */
typedef struct KESTBDB KESTBDB;

/* Cursor types: the movement of the next KESTBDbCursorGet. */
#define KEST_BDB_CUR_AT_KEY 1 /* smallest key not below the caller's key buffer */
#define KEST_BDB_CUR_FIRST  2 /* first record */
#define KEST_BDB_CUR_LAST   3 /* last record */
#define KEST_BDB_CUR_NEXT   4 /* record after the cursor (the first when unplaced); set by open */
#define KEST_BDB_CUR_PREV   5 /* record before the cursor */

/* The store's own marker keys and their key lengths in bytes. */
#define KEST_BDB_KEY_SYNC_TIME       "#KEST@SYNC@TIME"
#define KEST_BDB_KEY_SYNC_TIME_LEN   15
#define KEST_BDB_KEY_DEPRECATED      "#KEST@DEPRECATED"
#define KEST_BDB_KEY_DEPRECATED_LEN  17
#define KEST_BDB_KEY_EXPIRE_TIME     "#KEST@EXPIRE@TIME"
#define KEST_BDB_KEY_EXPIRE_TIME_LEN 17

/* Seconds after which domain accounts loaded into a file are loaded again. */
#define KEST_BDB_DOMAIN_EXPIRE_SECONDS 300

/* Modes of the record files. */
#define KEST_BDB_MODE_PUBLIC  0644 /* readable by all, writable by the owner */
#define KEST_BDB_MODE_PRIVATE 0600 /* files holding password hashes */

/* Opens the record file `szPath` with the open flags `flags` (O_RDWR to open
 * an existing file, O_RDWR | O_CREAT to create a missing one) and mode
 * KEST_BDB_MODE_PUBLIC; `blAllowDup` = 1 accepts several records under one
 * key. Returns the handle, cursor type KEST_BDB_CUR_NEXT, or NULL with 0x0D00
 * (NULL or empty path), 0x0200, 0xB100 (EINVAL: not a record file), 0x0300
 * (EACCES), 0x2900 (ENOSPC), 0x0700 (missing, or refused as above, without
 * O_CREAT) or 0x0900 (any other failure). */
KESTBDB *KESTBDbOpen(const char *szPath, int flags, int blAllowDup);

/* KESTBDbOpen with the file mode `mode` (KEST_BDB_MODE_*). */
KESTBDB *KESTBDbOpenEx(const char *szPath, int flags, int blAllowDup, int mode);

/* Writes out and closes the file and frees the handle (freed in every case).
 * Returns 0, or -1 with 0x0D00 for a NULL handle or when the pages could not
 * be written (0x6C00, 0xAA00, 0x2900, 0x8400, else 0xB300). */
int KESTBDbClose(KESTBDB *pDb);

/* Copies the value stored under the key (`cbKey` bytes) into the growable
 * buffer *ppValue / *pcbValue. Returns 0, or -1 with 0x0D00 (NULL or zero
 * argument), 0x2000 (absent), 0x6C00, 0xAA00, 0xB200 or 0x0200. */
int KESTBDbGet(KESTBDB *pDb, const void *pKey, int cbKey, void **ppValue, int *pcbValue);

/* Stores the value under the key: an existing record is overwritten, except
 * in a file that accepts duplicates, which gains another record. A marker key
 * (first byte '#') always keeps exactly one record. Returns 0, or -1 with
 * 0x0D00 (NULL or zero argument), 0x6C00, 0xAA00, 0x2900, 0xB300 or 0xB400. */
int KESTBDbSet(KESTBDB *pDb, const void *pKey, int cbKey, const void *pValue, int cbValue);

/* Deletes every record stored under the key. Returns 0, or -1 with 0x0D00,
 * 0x2000 (absent), 0xAA00, 0x6C00, 0x2900 or 0xB400. */
int KESTBDbDelete(KESTBDB *pDb, const void *pKey, int cbKey);

/* Sets the movement of the next KESTBDbCursorGet (KEST_BDB_CUR_*). Returns 0,
 * or -1 with 0x0D00 (NULL handle, type outside 1..5). */
int KESTBDbCursorSetType(KESTBDB *pDb, int type);

/* Reads the record the cursor type selects into the growable key and value
 * buffers. KEST_BDB_CUR_AT_KEY positions at the key held in *ppKey / *pcbKey.
 * With `blSkipMarker` = 1 marker records are passed over: a first read turns
 * into a forward walk, a last read into a backward one, a read at a key into
 * a forward walk. A successful read does not change the cursor type otherwise
 * (set KEST_BDB_CUR_NEXT after a first read to walk on). Returns 0, or -1 with
 * 0xB500 (no more records), 0x0D00, 0x6C00, 0xAA00, 0xB200 or 0x0200. */
int KESTBDbCursorGet(KESTBDB *pDb, int blSkipMarker, void **ppKey, int *pcbKey, void **ppValue, int *pcbValue);

/* Stores `t` (as 4 bytes) in "#KEST@SYNC@TIME". Returns 0 or -1 as
 * KESTBDbSet. */
int KESTBDbConfSyncTimeSet(KESTBDB *pDb, time_t t);

/* Reads "#KEST@SYNC@TIME" into the growable buffer. Returns 0 or -1 as
 * KESTBDbGet. */
int KESTBDbConfSyncTimeGet(KESTBDB *pDb, void **ppBuf, int *pcbBuf);

/* Stores `value` (0 or 1) in "#KEST@DEPRECATED". Returns 0 or -1 as
 * KESTBDbSet. */
int KESTBDbDeprecatedSet(KESTBDB *pDb, int value);

/* Returns the value of "#KEST@DEPRECATED", or -1 with the code of
 * KESTBDbGet (0x2000 when absent) or 0x4000 (not 4 bytes long). */
int KESTBDbDeprecatedGet(KESTBDB *pDb);

/* Returns 1 when the stored sync time differs from `t` (in either
 * direction), 0 when equal, -1 when it cannot be read: the code of
 * KESTBDbGet (0x2000 when absent) or 0x4000 (not 4 bytes long). */
int KESTBDbIsNeedToRebuild(KESTBDB *pDb, time_t t);

/* Stores the current time in "#KEST@EXPIRE@TIME". Returns 0 or -1 as
 * KESTBDbSet. */
int KESTBDbDomainExpireTimeSet(KESTBDB *pDb);

/* Reads "#KEST@EXPIRE@TIME" into the growable buffer. Returns 0 or -1 as
 * KESTBDbGet. */
int KESTBDbDomainExpireTimeGet(KESTBDB *pDb, void **ppBuf, int *pcbBuf);

/* Returns 1 when the domain accounts must be loaded again: more than 300
 * seconds have passed since the stored load time (a load time in the future
 * counts as expired), or they were never loaded (0x2000). Returns 0 when
 * still fresh, when the time cannot be read for another reason, and with
 * 0x0D00 for a NULL handle. */
int KESTBDbDomainIsNeedToRebuild(KESTBDB *pDb);

/* Stores the packed form of the string list `psl` (KESTListDBPack, its whole
 * block) under the key "#" + `szSection` with ASCII letters upper-cased, NUL
 * counted. Returns 0, or -1 with 0x0D00 (NULL argument) or the code of the
 * failed pack or store. */
int KESTListDBSet(KESTBDB *pDb, const char *szSection, const KLIBSzList *psl);

KEST_END_DECLS

#endif
