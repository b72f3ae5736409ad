// Reading the fields the updater uses from a RedBoot FIS directory entry as
// it lies on the flash (256 bytes, big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kest/mtd.h>

#include "sdk/support/byte_order.hpp"

inline constexpr size_t kFISEntrySize = KESTMTD_FIS_ENTRY_SIZE;
inline constexpr size_t kFISNameSize = KESTMTD_FIS_NAME_SIZE;

// An entry's name as a terminated string: the flash may hold 16 name bytes
// without a NUL.
struct UPDTFISName {
    char text[kFISNameSize + 1];
};

inline const unsigned char *UPDTFISEntryAt(const unsigned char *entries, int index) {
    return entries + static_cast<size_t>(index) * kFISEntrySize;
}

inline UPDTFISName UPDTFISEntryName(const unsigned char *entry) {
    UPDTFISName name{};
    std::memcpy(name.text, entry, kFISNameSize);
    return name;
}

inline uint32_t UPDTFISWord(const unsigned char *entry, size_t offset) { return kest::load_be32(entry + offset); }

inline uint32_t UPDTFISFlashBase(const unsigned char *entry) {
    return UPDTFISWord(entry, KESTMTD_FIS_OFF_FLASH_BASE);
}
inline uint32_t UPDTFISSize(const unsigned char *entry) { return UPDTFISWord(entry, KESTMTD_FIS_OFF_SIZE); }
inline uint32_t UPDTFISDataLength(const unsigned char *entry) {
    return UPDTFISWord(entry, KESTMTD_FIS_OFF_DATA_LENGTH);
}

// The FIS entry update for the kernel: the name cut to 15 characters, the
// rest of its bytes zero.
inline KESTFISENTRY UPDTFISRecord(const char *name, uint32_t flash_base, uint32_t size, uint32_t data_length) {
    KESTFISENTRY record{};
    std::memcpy(record.szName, name, strnlen(name, sizeof record.szName - 1));
    record.ulFlashBase = flash_base;
    record.ulSize = size;
    record.ulDataLength = data_length;
    return record;
}
