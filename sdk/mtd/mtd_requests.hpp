// Internal: the requests the flash library makes on MTD devices, shared with
// the simulated kernel that answers them.
#pragma once

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstdint>

#include <kest/mtd.h>

namespace kest::mtd {

// The standard requests come from the system's header so they match the
// running kernel's architecture (on the appliance's PowerPC they are
// 0x40204d01, 0x80084d02, 0x80084d05 and 0x80084d06).
inline constexpr unsigned long kGetInfo = MEMGETINFO;
inline constexpr unsigned long kErase = MEMERASE;
inline constexpr unsigned long kLock = MEMLOCK;
inline constexpr unsigned long kUnlock = MEMUNLOCK;

// The appliance kernel's own requests; their numbers are fixed by that kernel.
inline constexpr unsigned long kSetPartition = KESTMTD_REQ_SET_PARTITION;
inline constexpr unsigned long kSetFisEntry = KESTMTD_REQ_SET_FIS_ENTRY;

// Argument of kSetPartition.
struct Placement {
    uint32_t offset;
    uint32_t size;
};

static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO answers 32 bytes");
static_assert(sizeof(erase_info_user) == 8, "erase, lock and unlock take two words");
static_assert(sizeof(Placement) == 8, "the placement request takes two words");
static_assert(sizeof(KESTFISENTRY) == 28, "the FIS entry update takes a 28-byte record");

}  // namespace kest::mtd
