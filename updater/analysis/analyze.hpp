// The package analysis: may the unpacked package replace the installed
// firmware, which one-time migrations does the jump need, and is the system
// partition large enough to extract it.
#pragma once

#include <cstdint>

// Compares the package's "VERSION" in gszPackageDir with the installed
// "/etc.defaults/VERSION" and model, prepares the old "/writeable" layout,
// checks the system partition and sets the migration flags (the build-number
// ones only when "/initrd" exists) and gblMtdDriverBuffer. Returns 0 with the
// version line appended to the update log; otherwise the run's exit code:
// 6 installed version unreadable, 7 package version unreadable, 8 / 9 no
// installed / package model, 10 build not newer, 12 another model, 13 major
// version below 2, 16 no room (message file written when the system partition
// is too small), 22 "defaultfs" cannot be recorded.
int ErrUPDTIAnalyze_WholeSystem(void);

// Sets every migration flag whose condition is the installed build number
// `iBuildNumber` (each tested on its own, so an old build sets many), and
// gblCopyBondMTU on a system whose only listed link is "bond0" without a
// "bond0_mtu" setting. Flags already set stay set.
void UPDTSetMigrationFlags(int iBuildNumber);

// 1 when the system partition ("/dev/md0" with RAID support, else the first
// partition of "/dev/hda", counted with its future size on the old layout)
// holds `cbNeededKiB` KiB plus a 10240 KiB reserve; 0 when it does not, or
// when its size cannot be learnt (both logged).
int UPDTCheckSystemPartition(int64_t cbNeededKiB);

// 1 when the third partition of "/dev/hda" starts after sector 1333331 (the
// new firmware then grows the first partition); 0 otherwise, or when the
// partition table cannot be read (both logged).
int UPDTIsSysPartitionResizeable(void);

// Looks up partition `iPartition` (1 to 4 primary, 5 and up logical) of the
// disk `szDisk` ("/dev/hda" or "hda") in its partition table. Returns its
// number of 512-byte sectors, with its first sector in `*puStart` and its
// type in `*piType` (either may be null); an unused primary slot reads as 0
// sectors from sector 0 of type 0. Returns -1 for a number below 1, a null
// disk, a disk that cannot be read, no valid partition table, or a logical
// partition that does not exist; the out arguments are then untouched.
int64_t RCPartitionConfigs(int iPartition, const char *szDisk, uint32_t *puStart, int32_t *piType);

// 1 when "supportraid" in "/etc.defaults/kestinfo.conf" is "yes" in any case,
// else 0. The answer is read once and kept for the rest of the run.
int KESTIsSupportRAID(void);

// Forgets the kept answer of KESTIsSupportRAID, so the next call reads the
// setting again (for a test that describes another appliance).
void KESTIsSupportRAIDForget(void);
