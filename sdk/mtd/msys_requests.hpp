// Internal: the appliance kernel's requests for an M-Systems disk-on-chip
// flash, all made on "/dev/mtd0", shared with the simulated kernel that
// answers them. Their numbers are fixed by that kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/support/appliance_request.hpp"

namespace kest::mtd {

inline constexpr const char *kMSysControlDevice = "/dev/mtd0";

// Answers the layout: one MSysPartitionInfo per partition, kMSysPartitions of them.
inline constexpr unsigned long kMSysQuery = 0x40044d1aUL;
// Formats the chip; the argument is the number of units itself, not a pointer to it.
inline constexpr unsigned long kMSysFormat = 0x80044d18UL;
// Divides the formatted chip; the argument is kMSysPartitions 32-bit unit counts.
inline constexpr unsigned long kMSysPartition = 0x80044d19UL;

inline constexpr int kMSysPartitions = 8;       // always /dev/mtd0 to /dev/mtd7
inline constexpr uint32_t kMSysUnits = 967;     // units the chip is formatted with
inline constexpr uint32_t kMSysUnitSize = 16384;  // bytes of one unit, the erase block

// One partition in the answer of kMSysQuery, in the host's byte order.
struct MSysPartitionInfo {
    uint32_t size;         // bytes
    uint32_t data_length;  // bytes that hold data
};

static_assert(sizeof(MSysPartitionInfo) * kMSysPartitions == 64, "the query answers 8 pairs of words");
static_assert(offsetof(MSysPartitionInfo, size) == 0 && offsetof(MSysPartitionInfo, data_length) == 4);

// The chip driver's numbers encode a pointer's size (4 on the appliance),
// not the 64 or 32 bytes behind it; the format request passes its value in
// the argument itself, one 32-bit word.
namespace abi = kest::appliance;
static_assert(kMSysQuery == abi::request(abi::kRequestOut, 'M', 0x1a, abi::kPointerSize));
static_assert(kMSysFormat == abi::request(abi::kRequestIn, 'M', 0x18, sizeof(uint32_t)));
static_assert(kMSysPartition == abi::request(abi::kRequestIn, 'M', 0x19, abi::kPointerSize));

}  // namespace kest::mtd
