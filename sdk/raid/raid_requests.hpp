// Internal: the requests the RAID query makes on an md device, shared with
// the simulated kernel that answers them.
#pragma once

#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>

#include <cstdint>

namespace kest::raid {

// md's GET_ARRAY_INFO and the block layer's BLKGETSIZE64 come from the
// system's headers so they match the running kernel's architecture (on the
// appliance's PowerPC they are 0x40480911 and 0x40041272).
inline constexpr unsigned long kGetArrayInfo = GET_ARRAY_INFO;
inline constexpr unsigned long kGetSize64 = BLKGETSIZE64;

// The appliance kernel's own rebuild-progress request; its number is fixed
// by that kernel. Answers three 32-bit words: active, current, total.
inline constexpr unsigned long kGetSyncStatus = 0x400c0960;
using SyncWords = uint32_t[3];

}  // namespace kest::raid
