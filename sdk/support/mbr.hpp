// Internal: the PC partition table (MBR) of a disk and the extended boot
// records (EBR) that chain its logical partitions. Numbers are little-endian;
// sector numbers count 512-byte sectors.
#pragma once

#include <cstdint>

#include "sdk/support/byte_order.hpp"

namespace kest::mbr {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kTableOffset = 446;  // four 16-byte entries
inline constexpr uint32_t kEntrySize = 16;
inline constexpr int kPrimaryCount = 4;
inline constexpr uint32_t kSignatureOffset = 510;  // 0x55 0xAA
// Linux numbers the logical partitions of a disk from 5.
inline constexpr int kFirstLogical = 5;

// One table entry. In the MBR `start` is absolute; in an EBR the first
// entry's `start` counts from that EBR and the second's (the link to the
// next EBR) from the start of the extended partition.
struct Entry {
    uint8_t boot = 0;      // 0x80: the partition the boot loader starts
    uint8_t type = 0;      // 0: unused slot
    uint32_t start = 0;
    uint32_t sectors = 0;
};

inline bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

inline bool has_signature(const unsigned char *sector) {
    return sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

// Entry `index` (0 to 3) of a table sector.
inline Entry load_entry(const unsigned char *sector, int index) {
    const unsigned char *raw = sector + kTableOffset + kEntrySize * static_cast<uint32_t>(index);
    return Entry{raw[0], raw[4], load_le32(raw + 8), load_le32(raw + 12)};
}

// Stores entry `index` with the cylinder-head-sector fields left at zero
// (Linux reads only the sector numbers) and sets the signature.
inline void store_entry(unsigned char *sector, int index, const Entry &entry) {
    unsigned char *raw = sector + kTableOffset + kEntrySize * static_cast<uint32_t>(index);
    for (uint32_t i = 0; i < kEntrySize; ++i) raw[i] = 0;
    raw[0] = entry.boot;
    raw[4] = entry.type;
    store_le32(raw + 8, entry.start);
    store_le32(raw + 12, entry.sectors);
    sector[kSignatureOffset] = 0x55;
    sector[kSignatureOffset + 1] = 0xAA;
}

}  // namespace kest::mbr
