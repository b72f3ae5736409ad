// Internal: the requests the RAID query makes on an md device, shared with
// the simulated kernel that answers them.
#pragma once

#include <stddef.h>  // BLKGETSIZE64 names size_t
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>

#include <cstdint>

#include "sdk/support/appliance_request.hpp"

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

namespace abi = kest::appliance;
static_assert(kGetSyncStatus == abi::request(abi::kRequestOut, 0x09, 0x60, sizeof(SyncWords)));
// GET_ARRAY_INFO answers 18 ints on every ABI.
static_assert(sizeof(mdu_array_info_t) == 72 && _IOC_SIZE(GET_ARRAY_INFO) == sizeof(mdu_array_info_t));
static_assert(abi::request(abi::kRequestOut, MD_MAJOR, 0x11, sizeof(mdu_array_info_t)) == 0x40480911);
// BLKGETSIZE64's number encodes size_t (4 bytes on the appliance) but the
// kernel always answers 64 bits: the answer goes into a uint64_t.
static_assert(abi::request(abi::kRequestOut, 0x12, 114, abi::kPointerSize) == 0x40041272);
#if defined(__powerpc__) && !defined(__powerpc64__)
static_assert(kGetArrayInfo == 0x40480911 && kGetSize64 == 0x40041272, "the appliance's own headers number them so");
#endif

}  // namespace kest::raid
