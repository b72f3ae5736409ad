// String hash map: allocation, release, setting values and growth.
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sz_hash.hpp"

using namespace kest::szhash;

namespace {

KLIBSzHash *new_map(int64_t slot_count, int64_t pool_size) {
    int64_t block = kHeaderSize + 8 * slot_count + pool_size;
    if (slot_count > INT32_MAX || pool_size > INT32_MAX || block > INT32_MAX) return nullptr;
    auto *map = static_cast<KLIBSzHash *>(std::calloc(1, static_cast<size_t>(block)));
    if (!map) return nullptr;
    map->cbPool = static_cast<int32_t>(pool_size);
    map->cbPoolFree = map->cbPool;
    map->nSlot = static_cast<int32_t>(slot_count);
    map->nEntry = 0;
    map->offPoolNext = pool_start(map->nSlot);
    return map;
}

// Appends a text and its NUL to the pool (room was made) and returns its offset.
uint32_t append(KLIBSzHash *map, const char *text, size_t length) {
    uint32_t offset = map->offPoolNext;
    std::memcpy(text_at(map, offset), text, length + 1);
    map->offPoolNext += static_cast<uint32_t>(length + 1);
    map->cbPoolFree -= static_cast<int32_t>(length + 1);
    return offset;
}

// Makes room for `need` more pool bytes. Returns the map to use from now on:
// `map` itself when it sufficed, otherwise a rebuilt copy (the caller frees
// the old one once done with it); nullptr when the copy cannot be made.
KLIBSzHash *grow(KLIBSzHash *map, int64_t need) {
    int64_t slot_count = map->nSlot;
    int64_t pool_size = map->cbPool;
    // Keep at least a quarter of the slots free or deleted.
    if (4 * (slot_count - map->nEntry) < slot_count) slot_count = 4 * slot_count - 5;
    if (map->cbPoolFree <= need) {
        int64_t average = map->nEntry > 0 ? map->cbPool / map->nEntry : need;
        pool_size += (slot_count - map->nEntry) * average + need;
    }
    if (slot_count == map->nSlot && pool_size == map->cbPool) return map;

    KLIBSzHash *grown = new_map(slot_count, pool_size);
    if (!grown) return nullptr;
    // Old slot order decides where colliding keys land in the new table.
    for (int i = 0; i < map->nSlot; ++i) {
        const KLIBSzHashSlot &old = map->rgSlot[i];
        if (!live(old)) continue;
        const char *key = text_at(map, old.offKey);
        const char *value = text_at(map, old.offValue);
        KLIBSzHashSlot &slot = grown->rgSlot[insert_slot(grown, key)];
        slot.offKey = append(grown, key, std::strlen(key));
        slot.offValue = append(grown, value, std::strlen(value));
        ++grown->nEntry;
    }
    return grown;
}

bool inside(const KLIBSzHash *map, const char *text) {
    auto start = reinterpret_cast<uintptr_t>(map);
    auto at = reinterpret_cast<uintptr_t>(text);
    return at >= start && at < start + pool_start(map->nSlot) + static_cast<uint32_t>(map->cbPool);
}

}  // namespace

extern "C" {

KLIBSzHash *PslKLIBSzHashAlloc(int cbPool) {
    KLIBSzHash *map = new_map(KLIB_SZHASH_INITIAL_SLOTS, cbPool < KLIB_SZHASH_MIN_POOL ? KLIB_SZHASH_MIN_POOL : cbPool);
    if (!map) KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
    return map;
}

void KLIBSzHashFree(KLIBSzHash *psh) { std::free(psh); }

int KLIBSzHashSetValue(KLIBSzHash **ppsh, const char *szKey, const char *szValue) {
    if (!ppsh || !*ppsh || !szKey || !szValue) return -1;
    KLIBSzHash *map = *ppsh;

    // Texts read out of this map would vanish with its block when it grows.
    kest::UniqueMalloc<char> own_key;
    kest::UniqueMalloc<char> own_value;
    if (inside(map, szKey)) {
        own_key.reset(strdup(szKey));
        if (!own_key) return -1;
        szKey = own_key.get();
    }
    if (inside(map, szValue)) {
        own_value.reset(strdup(szValue));
        if (!own_value) return -1;
        szValue = own_value.get();
    }
    size_t key_length = std::strlen(szKey);
    size_t value_length = std::strlen(szValue);

    int slot = insert_slot(map, szKey);
    const bool present = slot >= 0 && live(map->rgSlot[slot]);
    if (present) {
        char *old_value = text_at(map, map->rgSlot[slot].offValue);
        if (value_length <= std::strlen(old_value)) {
            std::memcpy(old_value, szValue, value_length + 1);
            return slot;
        }
    }

    int64_t need = static_cast<int64_t>(value_length) + 1 + (present ? 0 : static_cast<int64_t>(key_length) + 1);
    KLIBSzHash *grown = grow(map, need);
    if (!grown) return -1;
    // Frees the old block on the way out once the new one is in use.
    kest::UniqueMalloc<KLIBSzHash> replaced(grown != map ? map : nullptr);
    if (grown != map) slot = insert_slot(grown, szKey);
    if (slot < 0) {
        // No slot even after growth: keep the caller's map untouched.
        replaced.release();
        if (grown != map) std::free(grown);
        return -1;
    }
    KLIBSzHashSlot &target = grown->rgSlot[slot];
    if (!present) {
        target.offKey = append(grown, szKey, key_length);
        ++grown->nEntry;
    }
    target.offValue = append(grown, szValue, value_length);
    *ppsh = grown;
    return slot;
}

int KLIBSzHashKeyList(const KLIBSzHash *psh, KLIBSzList **ppsl) {
    if (!psh || !ppsl || !*ppsl) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int appended = 0;
    for (int i = 0; i < psh->nSlot; ++i) {
        if (!live(psh->rgSlot[i])) continue;
        if (KLIBSzListPush(ppsl, text_at(psh, psh->rgSlot[i].offKey)) < 0) return -1;
        ++appended;
    }
    return appended;
}

}  // extern "C"
