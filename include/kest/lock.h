/*
 * The named advisory file locks shared by the appliance's programs.
 *
 * Each lock is an empty file in /tmp/lock/ locked with flock(2), named here by
 * a bit. A lock word is the OR of the wanted lock bits and, in its low four
 * bits, the flock operation: KLIB_LOCK_SH_NB (5) or KLIB_LOCK_EX_NB (6).
 * Locks are re-entrant within a process (counted); several locks asked at once
 * are taken all or none, in a fixed order, so programs cannot deadlock.
 * Single-threaded use: the table of held locks is not synchronised.
 */
#ifndef KEST_LOCK_H
#define KEST_LOCK_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Lock bits, in the order one call takes them. */
#define KLIB_LOCK_KESTINFO 0x800    /* /etc/kestinfo.conf */
#define KLIB_LOCK_PW       0x10     /* user account files */
#define KLIB_LOCK_GR       0x20     /* group files */
#define KLIB_LOCK_RC       0x80
#define KLIB_LOCK_HOST     0x100
#define KLIB_LOCK_SMB      0x40     /* SMB server configuration and share records */
#define KLIB_LOCK_EXPORTS  0x200
#define KLIB_LOCK_NW       0x400
#define KLIB_LOCK_APPLE    0x1000
#define KLIB_LOCK_SNMP     0x2000
#define KLIB_LOCK_WIN      0x4000
#define KLIB_LOCK_TAPEBKP  0x8000
#define KLIB_LOCK_CONNECT  0x10000
#define KLIB_LOCK_USBIDMAP 0x20000
#define KLIB_LOCK_DUSERUID 0x40000
#define KLIB_LOCK_DUSERGID 0x80000
#define KLIB_LOCK_FSTAB    0x100000
#define KLIB_LOCK_HOTSWAP  0x200000

/* The flock operation in the low four bits of a lock word. */
#define KLIB_LOCK_SH_NB 5 /* shared */
#define KLIB_LOCK_EX_NB 6 /* exclusive */

/* Takes every lock named in `word`, trying every 50 ms for up to `timeout`
 * seconds (0: one attempt). A lock this process holds already is only counted
 * again, but a shared hold is never made exclusive. Returns 0 when all are
 * held, or -1 with none of them taken by this call: 0x0400 (busy until the
 * time-out, shared hold asked exclusive, negative time-out, or an operation
 * that is not a shared or exclusive lock), or 0x0C00 / 0x0900 of
 * KLIBFileLockCheckDir. Match every success with KLIBFileUnlock of the same
 * bits. */
int KLIBFileLock(int word, int timeout);

/* Releases one count of every held lock whose bit is in `bits` (the low four
 * bits are ignored); the last count unlocks and closes the lock file. Returns
 * 0, or -1 after processing every lock: 0x0500 (unlock failed) or 0x0B00
 * (closing the lock file failed). */
int KLIBFileUnlock(int bits);

/* Makes sure /tmp/lock/ exists with mode 0755 and that every lock file exists
 * as a regular file (creates missing ones empty). Returns 0, or -1 with 0x0C00
 * (the directory cannot be created or its mode set) or 0x0900 (a lock file
 * cannot be created, for example because a directory stands in its place). */
int KLIBFileLockCheckDir(void);

/* For a freshly forked child: forgets every lock of the table and closes the
 * child's copies of the lock files without unlocking, so the parent keeps its
 * locks and the child cannot keep them alive. Returns 0, or -1 with 0x0B00 if
 * a lock file could not be closed (every lock is still processed). */
int KLIBFileLockCloseAll(void);

KEST_END_DECLS

#endif
