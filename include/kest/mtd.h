/*
 * MTD flash device access, the FIS directory, and the appliance kernel's flash extensions.
 *
 * Every operation opens its device, does one thing and closes it again; none
 * keeps state between calls. Failures return -1, are logged to the system log
 * at error priority and set the library error code (kest/error.h):
 * 0x0D00 bad parameter, 0x0900 the device cannot be opened, 0x0A00 the FIS
 * directory cannot be read, 0x0100 the caller's buffer is too small, 0x8000
 * the device refused a request (its errno is in the log line).
 *
 * Device geometry is the Linux `struct mtd_info_user` of <mtd/mtd-user.h>.
 */
#ifndef KEST_MTD_H
#define KEST_MTD_H

#include <kest/kest_defs.h>

#include <stdint.h>

KEST_BEGIN_DECLS

/*
 * RedBoot FIS directory entry as it lies on the flash: 256 bytes, numbers
 * big-endian. The directory ends at the first entry whose first byte is 0xFF
 * (an erased slot). Offsets of the fields the library and updater use:
 */
#define KESTMTD_FIS_ENTRY_SIZE       256
#define KESTMTD_FIS_NAME_SIZE        16  /* NUL-terminated name */
#define KESTMTD_FIS_OFF_FLASH_BASE   16  /* 32-bit: partition offset in the flash */
#define KESTMTD_FIS_OFF_MEM_BASE     20
#define KESTMTD_FIS_OFF_SIZE         24  /* 32-bit: partition length in bytes */
#define KESTMTD_FIS_OFF_ENTRY_POINT  28
#define KESTMTD_FIS_OFF_DATA_LENGTH  32  /* 32-bit: bytes holding the image */
#define KESTMTD_FIS_EMPTY_SLOT       0xFF

/*
 * Argument of the FIS entry update (KESTMTDModifyFISEntry): 28 bytes in the
 * host's byte order, handed to the kernel as it is. The name holds at most
 * 15 characters, the rest of its bytes zero.
 */
typedef struct KESTFISENTRY {
    char szName[KESTMTD_FIS_NAME_SIZE];
    uint32_t ulFlashBase;
    uint32_t ulSize;
    uint32_t ulDataLength;
} KESTFISENTRY;

/* The appliance kernel's own MTD requests (their numbers are fixed by it). */
#define KESTMTD_REQ_SET_PARTITION    0x80084d16UL /* two 32-bit words: new flash offset, new size */
#define KESTMTD_REQ_SET_FIS_ENTRY    0x801c4d17UL /* KESTFISENTRY */

/* The appliance kernel's flash type call; bit 0 of the first word marks a disk-on-chip. */
#define KESTMTD_SYSCALL_FLASH_TYPE   401

/*
 * Reads the FIS directory of `szDevice` into `pBuffer` (256 bytes per entry,
 * as stored), up to the first empty slot. With a null buffer and `cbBuffer`
 * 0 only counts. Returns the number of entries and stores their bytes
 * (256 per entry) in `*pcbData`; -1 on failure (0x0D00, 0x0900, 0x0A00 when
 * the device ends before an empty slot, 0x0100), `*pcbData` then unchanged.
 */
int KESTMTDGetPartitionInfo(const char *szDevice, void *pBuffer, int cbBuffer, int *pcbData);

/*
 * Fills `pInfo` (a struct mtd_info_user; `cbInfo` at least 32, cleared
 * first) with the geometry of `szDevice`. Returns 0, or -1 (0x0D00, 0x0900,
 * 0x8000).
 */
int KESTMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo);

/* Erases the whole partition `szDevice`. Returns 0, or -1 (0x0D00, 0x0900,
 * 0x8000: geometry or erase refused, e.g. the partition is locked). */
int KESTMTDErasePartition(const char *szDevice);

/* Locks (`iLock` 1) or unlocks (any other value) the whole partition
 * `szDevice` against erasing and writing. Returns 0, or -1 (0x0D00, 0x0900, 0x8000).
 * An unlock that the chip answers as unsupported (EOPNOTSUPP, or the kernel's
 * internal 524) returns 0: a chip without lock bits has nothing locked. */
int KESTMTDILock(const char *szDevice, int iLock);

/* KESTMTDILock with 1: locks the whole partition. */
int KESTMTDLockPartition(const char *szDevice);

/* KESTMTDILock with 0: unlocks the whole partition. */
int KESTMTDUnlockPartition(const char *szDevice);

/*
 * Places the partition `szDevice` at flash offset `ulOffset` with `ulSize`
 * bytes (appliance kernel request); its erase, write and read then use the
 * new region. Returns 0, or -1 (0x0D00, 0x0900, 0x8000: e.g. outside the
 * flash or not on erase block boundaries).
 */
int KESTMTDModifyPartitionSize(const char *szDevice, uint32_t ulOffset, uint32_t ulSize);

/*
 * Rewrites, on the FIS directory device `szDevice`, the flash base, size and
 * data length of the entry named `pEntry->szName` (appliance kernel
 * request). Returns 0, or -1 (0x0D00, 0x0900, 0x8000: e.g. no such entry).
 */
int KESTMTDModifyFISEntry(const char *szDevice, const KESTFISENTRY *pEntry);

/* Returns 1 when the appliance's flash is an M-Systems disk-on-chip, else 0
 * (also when the kernel lacks the flash type call). */
int KESTMTDIsMSys(void);

KEST_END_DECLS

#endif
