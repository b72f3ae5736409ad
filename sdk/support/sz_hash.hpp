// Internal: the string hash map block's hashing and slot searches, shared by
// its operations.
#pragma once

#include <kest/szlist.h>

#include <cstdint>
#include <cstring>

namespace kest::szhash {

constexpr int32_t kHeaderSize = 20;
static_assert(sizeof(KLIBSzHash) == kHeaderSize, "the map header is part of the block layout");
static_assert(sizeof(KLIBSzHashSlot) == 8, "a slot is two 32-bit offsets");

inline char *text_at(const KLIBSzHash *map, uint32_t offset) {
    return const_cast<char *>(reinterpret_cast<const char *>(map)) + offset;
}

// Offset of the pool's first byte, right after the slots.
inline uint32_t pool_start(int32_t slot_count) { return kHeaderSize + 8u * static_cast<uint32_t>(slot_count); }

inline bool never_used(const KLIBSzHashSlot &slot) { return slot.offKey == 0 && slot.offValue == 0; }
inline bool live(const KLIBSzHashSlot &slot) { return slot.offKey != 0; }

inline bool holds(const KLIBSzHash *map, const KLIBSzHashSlot &slot, const char *key) {
    return live(slot) && std::strcmp(text_at(map, slot.offKey), key) == 0;
}

// Sum of the key's bytes as big-endian 32-bit words (the last group padded
// with zero bytes on the right), modulo 2^32.
uint32_t key_sum(const char *key);

inline int home_slot(const KLIBSzHash *map, const char *key) {
    return static_cast<int>(key_sum(key) % static_cast<uint32_t>(map->nSlot));
}

// The slot a key is stored in by an insert: the slot holding it, else the
// first deleted or never-used slot after its home slot (or the home slot
// when never used). -1 when the table holds neither.
int insert_slot(const KLIBSzHash *map, const char *key);

// The slot holding a key, or -1.
int find_slot(const KLIBSzHash *map, const char *key);

}  // namespace kest::szhash
