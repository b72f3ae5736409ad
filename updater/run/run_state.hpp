// The updater's process-global run state: set once at start-up by the run
// sequence, read by the flash engine and the migration for the rest of the run.
#pragma once

#include <cstdint>

// Most partitions an edition has; the tables hold one more, all-zero, record
// that ends them.
inline constexpr int kUPDTMaxPartitions = 8;

// One flash partition of the flash plan.
struct UPDTPATCHINFO {
    char part[16];         // partition name as in the FIS directory
    char file[32];         // image file, relative to the package directory
    uint32_t start;        // flash offset of the partition
    uint32_t datalen;      // bytes to write (image size, or the kept data length)
    uint32_t size;         // partition size in bytes
    int32_t balance;       // spare erase blocks: blocks of size minus blocks of datalen
    int32_t ndelta;        // erase blocks gained (+) or given away (-) by a resize
    int32_t fneedupdate;   // 1: erase and rewrite; 0: leave alone
};

// A partition name and the MTD device that holds it.
struct UPDTDEVICEMAP {
    const char *name;
    const char *device;
};

extern char gszVolume[32];           // volume of the update ("/volume1" unless -v)
extern char gszPackageDir[256];      // absolute path of the unpacked package
extern char gszDevMtdPartition[16];  // device of the FIS directory partition
extern int gblGroupUpdate;           // -g: no analysis, backup, migration or rollback
extern int gblLumo;                  // the small (lumo) hardware edition
extern int gblNoInitrd;              // "/initrd" does not exist
extern int giPartitionCount;         // records of the patch table: 8, or 6 on lumo
extern int gblMtdDriverBuffer;       // use the kernel's MTD driver buffer (starts at 1)
extern char chStage;                 // stage letter of the status file: 'A', 'P', 'C', 'R'
extern uint32_t gEraseBlockSize;     // erase block size of the flash, set by the plan

// Working copies of the edition's built-in tables, each ended by an all-zero
// record (the device table by a pair of nulls).
extern UPDTPATCHINFO gPatchTable[kUPDTMaxPartitions + 1];
extern UPDTDEVICEMAP gDeviceTable[kUPDTMaxPartitions + 1];

// Takes the edition's flash layout: copies its built-in patch and device
// tables into the working tables and sets giPartitionCount, gblLumo and
// gszDevMtdPartition (the device of "FIS Directory") to match.
void UPDTSelectEdition(int lumo);

// 1 on the lumo (small) hardware edition, else 0: from the "unique" model of
// "/etc.defaults/kestinfo.conf", or the kernel's hardware version.
int KESTIsLumo(void);
