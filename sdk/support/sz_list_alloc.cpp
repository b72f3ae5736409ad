// String list blocks: allocation, release, reset and growth.
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/sz_list.hpp"

namespace kest::szlist {

namespace {

void lay_out_empty(KLIBSzList *list, int32_t size) {
    list->cbSize = size;
    list->nItem = 0;
    list->cbFree = size - kHeaderSize;
    list->offTextTop = static_cast<uint32_t>(size);
    list->offEmpty = static_cast<uint32_t>(size - 1);
}

// A new block of `size` bytes holding the same items, texts compacted.
KLIBSzList *copy_to(const KLIBSzList *old, int32_t size) {
    // Zero-filled, so a packed copy never carries stale heap bytes.
    auto *list = static_cast<KLIBSzList *>(std::calloc(1, static_cast<size_t>(size)));
    if (!list) return nullptr;
    lay_out_empty(list, size);
    list->iSortMode = old->iSortMode;
    list->nItem = old->nItem;
    int64_t used = 0;
    for (int i = 0; i < old->nItem; ++i) {
        if (is_filler(old, i)) {
            list->rgoffItem[i] = list->offEmpty;
            used += 4;
        } else {
            const char *text = item_text(old, i);
            size_t length = std::strlen(text);
            list->rgoffItem[i] = store_text(list, text, length);
            used += static_cast<int64_t>(length) + 1 + 4;
        }
    }
    list->cbFree = static_cast<int32_t>(size - kHeaderSize - used);
    return list;
}

// Bytes the live items take in a compacted block.
int64_t live_bytes(const KLIBSzList *list) {
    int64_t used = 0;
    for (int i = 0; i < list->nItem; ++i)
        used += is_filler(list, i) ? 4 : static_cast<int64_t>(std::strlen(item_text(list, i))) + 1 + 4;
    return used;
}

}  // namespace

uint32_t store_text(KLIBSzList *list, const char *text, size_t length) {
    list->offTextTop -= static_cast<uint32_t>(length + 1);
    char *copy = text_at(list, list->offTextTop);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return list->offTextTop;
}

bool make_room(KLIBSzList *&list, int64_t need) {
    if (list->cbFree >= need) return true;
    // Doubling once at a time would copy the texts at every step; the free
    // bytes after each step depend only on the live items, so the final
    // size can be found first and the block copied once.
    int64_t used = live_bytes(list);
    int64_t size = list->cbSize;
    do {
        size *= 2;
        if (size > INT32_MAX) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return false;
        }
    } while (size - kHeaderSize - used < need);
    KLIBSzList *grown = copy_to(list, static_cast<int32_t>(size));
    if (!grown) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return false;
    }
    std::free(list);
    list = grown;
    return true;
}

bool make_room_for(KLIBSzList *&list, int64_t need, const char *&text, size_t length, UniqueMalloc<char> &own_copy) {
    if (list->cbFree >= need) return true;
    if (inside(list, text)) {
        own_copy.reset(strndup(text, length));
        if (!own_copy) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return false;
        }
        text = own_copy.get();
    }
    return make_room(list, need);
}

}  // namespace kest::szlist

using namespace kest::szlist;

extern "C" {

KLIBSzList *PslKLIBSzListAlloc(int cbSize) {
    int32_t size = cbSize < KLIB_SZLIST_MIN_SIZE ? KLIB_SZLIST_MIN_SIZE : cbSize;
    auto *list = static_cast<KLIBSzList *>(std::calloc(1, static_cast<size_t>(size)));
    if (!list) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    lay_out_empty(list, size);
    list->iSortMode = KLIB_SZLIST_SORT_NONE;
    return list;
}

void KLIBSzListFree(KLIBSzList *psl) { std::free(psl); }

void KLIBSzListReset(KLIBSzList *psl) {
    if (!psl) return;
    int32_t sort_mode = psl->iSortMode;
    lay_out_empty(psl, psl->cbSize);
    psl->iSortMode = sort_mode;
}

KLIBSzList *KLIBSzListExpand(KLIBSzList *psl) {
    if (!psl) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    if (static_cast<int64_t>(psl->cbSize) * 2 > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    KLIBSzList *grown = copy_to(psl, psl->cbSize * 2);
    if (!grown) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    std::free(psl);
    return grown;
}

}  // extern "C"
