// The steps of the disk-on-chip update, used by its driver (msys_update.cpp)
// and by each other; nothing outside updater/disk_on_chip uses them. The
// kernel reports the eight partitions itself and can re-divide the chip;
// partitions are written with dd. Partition i is "/dev/mtd<i>" and pairs with
// record i of the standard edition's patch table.
#pragma once

#include <cstdint>

#include "sdk/mtd/msys_requests.hpp"

// Units of a partition of `size` bytes, a part unit counted whole.
inline uint32_t UPDTMSysUnitsOf(uint32_t size) {
    return static_cast<uint32_t>((uint64_t{size} + kest::mtd::kMSysUnitSize - 1) / kest::mtd::kMSysUnitSize);
}

// Fills `pEntries` (room for 8 FIS directory entries of 256 bytes) with the
// chip's layout: the patch table's names, flash bases counted from 0, the
// sizes and data lengths the kernel reports. Returns 8, or -1 (logged) when
// the kernel cannot be asked or the working table is not the eight-partition one.
int UPDTMSysGetPartitionInfo(unsigned char *pEntries);

// Fills the patch table from the 8 entries of UPDTMSysGetPartitionInfo
// (record i from entry i) and the package's image files, with 16384-byte
// units; sets gEraseBlockSize. Returns 0, or -1 (logged) for bad arguments
// or when all contents need more than the chip's 967 units.
int UPDTMSysInitPatchInfo(const unsigned char *pEntries, int count);

// Formats the chip with its 967 units and divides it into the 8 partitions
// of `pUnits` (units each). Returns 0, or -1 (logged) for bad arguments
// (`count` must be 8) or a refused request. `*pfFormatted`, when given, is
// set to 1 as soon as the chip was formatted, also when the division then
// fails: the chip holds no data from then on.
int UPDTMSysFormat(const uint32_t *pUnits, int count, int *pfFormatted = nullptr);

// Writes the patch table's images with dd. When an image outgrew its
// partition, first re-divides the chip (setting `*pfFormatted`) and then
// rewrites all 8 partitions, those without a new image from their backup
// copies. Progress 65 + 5 x i after partition i. Returns 0, or -1 (logged).
int UPDTMSysDoPatch(const unsigned char *pEntries, int count, int *pfFormatted);

// Puts all 8 partitions back from the backup folder; with `fFormatted` first
// re-divides the chip into the sizes of `pEntries`, the layout before the
// update. Returns 0, or -1 (logged) at the first failure.
int UPDTMSysRollBack(const unsigned char *pEntries, int count, int fFormatted);
