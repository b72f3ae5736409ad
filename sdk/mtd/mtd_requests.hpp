// Internal: the requests the flash library makes on MTD devices, shared with
// the simulated kernel that answers them.
#pragma once

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <cstddef>
#include <cstdint>

#include <kest/mtd.h>

#include "sdk/support/appliance_request.hpp"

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

// The layouts the appliance's 32-bit kernel reads and writes; these hold on
// every target, so a field of the wrong width fails to build anywhere.
static_assert(sizeof(mtd_info_user) == 32, "MEMGETINFO answers 32 bytes");
static_assert(offsetof(mtd_info_user, size) == 8 && offsetof(mtd_info_user, erasesize) == 12,
              "MEMGETINFO: type, flags, size, erasesize, ...");
static_assert(sizeof(erase_info_user) == 8, "erase, lock and unlock take two words");
static_assert(offsetof(erase_info_user, start) == 0 && offsetof(erase_info_user, length) == 4);
static_assert(sizeof(Placement) == 8, "the placement request takes two words");
static_assert(offsetof(Placement, offset) == 0 && offsetof(Placement, size) == 4);
static_assert(sizeof(KESTFISENTRY) == 28, "the FIS entry update takes a 28-byte record");
static_assert(offsetof(KESTFISENTRY, ulFlashBase) == 16 && offsetof(KESTFISENTRY, ulSize) == 20 &&
              offsetof(KESTFISENTRY, ulDataLength) == 24);

// Each number as the appliance's kernel decodes it: direction, the size of
// the argument and the MTD type 'M'.
namespace abi = kest::appliance;
static_assert(KESTMTD_REQ_SET_PARTITION == abi::request(abi::kRequestIn, 'M', 0x16, sizeof(Placement)));
static_assert(KESTMTD_REQ_SET_FIS_ENTRY == abi::request(abi::kRequestIn, 'M', 0x17, sizeof(KESTFISENTRY)));
// The standard requests as the appliance's kernel numbers them.
static_assert(abi::request(abi::kRequestOut, 'M', 1, sizeof(mtd_info_user)) == 0x40204d01);
static_assert(abi::request(abi::kRequestIn, 'M', 2, sizeof(erase_info_user)) == 0x80084d02);
static_assert(abi::request(abi::kRequestIn, 'M', 5, sizeof(erase_info_user)) == 0x80084d05);
static_assert(abi::request(abi::kRequestIn, 'M', 6, sizeof(erase_info_user)) == 0x80084d06);
#if defined(__powerpc__) && !defined(__powerpc64__)
static_assert(kGetInfo == 0x40204d01 && kErase == 0x80084d02 && kLock == 0x80084d05 && kUnlock == 0x80084d06,
              "the appliance's own headers number them so");
#endif
// And as the running kernel's headers number them: the same sizes.
static_assert(_IOC_SIZE(MEMGETINFO) == sizeof(mtd_info_user) && _IOC_SIZE(MEMERASE) == sizeof(erase_info_user) &&
              _IOC_SIZE(MEMLOCK) == sizeof(erase_info_user) && _IOC_SIZE(MEMUNLOCK) == sizeof(erase_info_user));

}  // namespace kest::mtd
