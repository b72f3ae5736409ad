/*
 * Linux software RAID (md) status query: level, member disks and their
 * states, rebuild progress, overall health and size of one "/dev/mdN".
 *
 * Diagnostics go to the system log at debug priority. Failures set the
 * library error code (kest/error.h).
 */
#ifndef KEST_RAID_H
#define KEST_RAID_H

#include <kest/kest_defs.h>
#include <linux/raid/md_u.h>
#include <stdint.h>

KEST_BEGIN_DECLS

#define ERR_KLIB_RAID_PATH          0x9900 /* a member directory name lacks "dev-" */
#define ERR_KLIB_NOT_MD_DEVICE      0xBE00 /* the path is not "/dev/md" followed by a number */

/* Level codes of KESTRAIDINFO.iLevel (0: a level this library does not know). */
#define KEST_RAID_LEVEL_0           1
#define KEST_RAID_LEVEL_1           2
#define KEST_RAID_LEVEL_5           3
#define KEST_RAID_LEVEL_6           4
#define KEST_RAID_LEVEL_LINEAR      5

/* Overall health, KESTRAIDINFO.iStatus. */
#define KEST_RAID_STATUS_NORMAL     1
#define KEST_RAID_STATUS_DEGRADED   2
#define KEST_RAID_STATUS_CRASHED    3

/* Rebuild state, KESTRAIDSYNC.iState. */
#define KEST_RAID_SYNC_IDLE         0
#define KEST_RAID_SYNC_PROGRESS     1 /* rebuilding, iCurrent of iTotal done */
#define KEST_RAID_SYNC_NO_PROGRESS  2 /* rebuilding, progress not known */

/* Member disk states, KESTRAIDDISK.iState. */
#define KEST_RAID_DISK_ACTIVE       0
#define KEST_RAID_DISK_FAULTY       1
#define KEST_RAID_DISK_ERROR        2
#define KEST_RAID_DISK_SPARE        3 /* spare holding a slot */
#define KEST_RAID_DISK_SPARE_NOSLOT 4 /* spare without a slot */

typedef struct _tag_KESTRAIDDISK_ {
    char szPath[128]; /* "/dev/" and the member's kernel name, e.g. "/dev/sda1" */
    int iState;       /* KEST_RAID_DISK_* */
    struct _tag_KESTRAIDDISK_ *pNext;
} KESTRAIDDISK;

typedef struct {
    int iState;   /* KEST_RAID_SYNC_* */
    int iCurrent; /* progress, with KEST_RAID_SYNC_PROGRESS */
    int iTotal;
} KESTRAIDSYNC;

typedef struct {
    int iMdNum;         /* N of "/dev/mdN" */
    int iFirstDisk;     /* letter index (0 for a) of the first listed member when it is
                           "/dev/sd" and two letters; -1 otherwise */
    char szPath[128];   /* the device path as given */
    int iLevel;         /* KEST_RAID_LEVEL_* */
    int iStatus;        /* KEST_RAID_STATUS_* */
    KESTRAIDSYNC sync;
    uint64_t cbDevSize;   /* bytes, from the block device's size */
    uint64_t cbArraySize; /* bytes, from the array's own size */
    int iRaidDisks;       /* member slots of the array */
    KESTRAIDDISK *pDiskList;
} KESTRAIDINFO;

/* Describes the md device `szPath` ("/dev/md0"). Returns 1 and a new record in
 * `*ppInfo` (release it with KESTRaidInfoFree); 0 when the device exists but
 * the array is not running (code 0x0600, no record); -1 on failure (no record):
 * 0x0D00 NULL argument, 0xBE00 not an md path, 0x0200 no memory, 0x0900 open
 * failed, 0x8000 a request failed, or the code of a failed step below. */
int KESTRaidInfoGet(const char *szPath, KESTRAIDINFO **ppInfo);

/* Releases a record of KESTRaidInfoGet with its disk list; NULL is ignored. */
void KESTRaidInfoFree(KESTRAIDINFO *pInfo);

/* Builds the member disk list of the md device `szPath` from its sysfs member
 * directories, in reverse name order; an array without members gives an empty
 * (NULL) list. Returns 0, or -1 with 0x0D00, 0xBE00, 0x8000 (listing failed) or
 * the code of KESTRaidDiskCreate. Release the list with KESTRaidDiskListFree. */
int KESTRaidDiskListGet(const char *szPath, KESTRAIDDISK **ppList);

/* Releases a disk list; NULL is ignored. */
void KESTRaidDiskListFree(KESTRAIDDISK *pList);

/* Makes one disk record from a sysfs member directory (".../md/dev-sda1") and
 * its "state" and "slot" files. Returns 0 and the record in `*ppDisk` (release
 * with free), or -1 with 0x0D00, 0x0200, 0x9900 (no "dev-" in the name),
 * 0x0900 (a file cannot be opened) or 0x0A00 (a file cannot be read). */
int KESTRaidDiskCreate(const char *szDir, KESTRAIDDISK **ppDisk);

/* Decides the array's health from its information and member list into
 * `*piStatus` (KEST_RAID_STATUS_*). Returns 0, or -1 with 0x0D00. */
int KESTRaidDecideStatus(const mdu_array_info_t *pArray, const KESTRAIDDISK *pList, int *piStatus);

/* Asks the kernel for the rebuild state of the open md device `fd`. Returns 0,
 * or -1 with 0x0D00, 0x0600 (array not running) or 0x8000 (request failed). */
int KESTRaidSyncStatusGet(int fd, KESTRAIDSYNC *pSync);

KEST_END_DECLS

#endif
