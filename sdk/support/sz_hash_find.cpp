// String hash map: hashing, slot searches, look-up, removal and clearing.
#include <kest/szlist.h>

#include "sdk/support/sz_hash.hpp"

namespace kest::szhash {

uint32_t key_sum(const char *key) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    size_t length = std::strlen(key);
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4; ++j) word = (word << 8) | (i + j < length ? bytes[i + j] : 0u);
        sum += word;
    }
    return sum;
}

int insert_slot(const KLIBSzHash *map, const char *key) {
    const int home = home_slot(map, key);
    const KLIBSzHashSlot *slots = map->rgSlot;
    if (never_used(slots[home]) || holds(map, slots[home], key)) return home;
    // A deleted home slot is not reused here; only slots after it are.
    int remembered = -1;
    for (int i = (home + 1) % map->nSlot; i != home; i = (i + 1) % map->nSlot) {
        if (holds(map, slots[i], key)) return i;
        if (!live(slots[i]) && remembered < 0) remembered = i;
        if (never_used(slots[i])) return remembered;
    }
    return remembered;
}

int find_slot(const KLIBSzHash *map, const char *key) {
    const int home = home_slot(map, key);
    const KLIBSzHashSlot *slots = map->rgSlot;
    if (never_used(slots[home])) return -1;
    if (holds(map, slots[home], key)) return home;
    for (int i = (home + 1) % map->nSlot; i != home; i = (i + 1) % map->nSlot) {
        if (never_used(slots[i])) return -1;
        if (holds(map, slots[i], key)) return i;
    }
    return -1;
}

}  // namespace kest::szhash

using namespace kest::szhash;

extern "C" {

char *SzKLIBSzHashGetValue(const KLIBSzHash *psh, const char *szKey) {
    if (!psh || !szKey) return nullptr;
    int slot = find_slot(psh, szKey);
    return slot < 0 ? nullptr : text_at(psh, psh->rgSlot[slot].offValue);
}

char *KLIBSzHashRemove(KLIBSzHash *psh, const char *szKey) {
    if (!psh || !szKey) return nullptr;
    int slot = find_slot(psh, szKey);
    if (slot < 0) return nullptr;
    // The value offset stays: it marks the slot as deleted, so searches for
    // keys that probed past it go on.
    psh->rgSlot[slot].offKey = 0;
    --psh->nEntry;
    return text_at(psh, psh->rgSlot[slot].offValue);
}

void KLIBSzHashClear(KLIBSzHash *psh) {
    if (!psh) return;
    for (int i = 0; i < psh->nSlot; ++i) psh->rgSlot[i].offKey = 0;
    psh->nEntry = 0;
    psh->cbPoolFree = psh->cbPool;
    psh->offPoolNext = pool_start(psh->nSlot);
}

}  // extern "C"
