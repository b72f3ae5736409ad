// The flash plan: which image goes to which partition, how many erase blocks
// each needs and has to spare, and the resize that gives a grown image room.
#pragma once

#include <cstdint>

#include "updater/run/run_state.hpp"

// The MTD device of a partition, from the working device table (names
// compared ignoring ASCII case); null, logged, for an unknown or null name.
const char *SzUPDTGetDeviceByName(const char *name);

// Index of the first of `count` FIS entries named `name` (ignoring ASCII
// case); -1, logged, when there is none or an argument is null.
int GetIdxByName(const char *name, const unsigned char *entries, int count);

// 1 for the partitions that never move, shrink or grow ("RedBoot",
// "kestcfg", "vendor", "RedBoot Config", "FIS Directory"), else 0.
int UPDTIsFixedPartition(const char *name);

// Fills the plan of record `patch` from its FIS directory entry `entry` and
// its image file in the package directory: flash offset and size from the
// entry, ndelta 0; the image's length and fneedupdate 1 when the package
// holds the image, else the entry's data length and fneedupdate 0 (logged for
// `function` at `line`); the balance in erase blocks of gEraseBlockSize.
// Returns the erase blocks the record's data takes.
uint64_t UPDTFillPatchRecord(UPDTPATCHINFO &patch, const unsigned char *entry, const char *function, int line);

// Fills the working patch table from the FIS directory (`count` entries as
// read from the flash) and the package's image files, and checks that all
// of it fits the flash: every planned partition's entry whole erase blocks
// inside the flash, and, once the plan is resized, every image inside its
// partition and every partition to be written inside the flash (from the
// kernel's base to the FIS directory's end) over no other partition or FIS
// entry. Sets gEraseBlockSize. Returns 0, or -1 (logged).
int UPDTInitPatchInfo(const unsigned char *entries, int count);

// 1 when one of the first `count` records has a negative balance, else 0.
int UPDTNeedResize(const UPDTPATCHINFO *table, int count);

// Which partitions may give or take blocks besides never the fixed ones: on a
// FIS flash only those the update rewrites in place; on a disk-on-chip, whose
// division is made anew with every partition rewritten (from its backup when
// the package has no image), any other.
enum class UPDTResizeScope { kRewrittenOnly, kAnyMovable };

// Gives every record with a negative balance erase blocks from the partition
// with the most to spare among those of `scope` lying next to it in the flash
// with no other partition in between, then moves the partitions in between
// (in flash order); no other partition gives, takes or moves.
// Returns 0; -1 (logged, table unchanged) when a partition outside `scope` is
// short, when no donor has a block to spare or when the new layout would make
// partitions overlap.
int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO *table, int count,
                               UPDTResizeScope scope = UPDTResizeScope::kRewrittenOnly);
