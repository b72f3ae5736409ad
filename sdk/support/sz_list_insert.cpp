// String list insertion: at an index, at the end, at the front, or in order.
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sz_list.hpp"

using namespace kest::szlist;

extern "C" {

int KLIBSzListInsert(KLIBSzList **ppsl, int idx, const char *sz) {
    if (!ppsl || !*ppsl || !sz || idx < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    KLIBSzList *list = *ppsl;
    if (list->iSortMode == KLIB_SZLIST_SORT_BYTE || list->iSortMode == KLIB_SZLIST_SORT_CASE) {
        int found = binary_search(list, 0, list->nItem - 1, sz, list->iSortMode == KLIB_SZLIST_SORT_CASE);
        // A sorted list ignores the caller's idx: the index of an equal item, or the insertion
        // point decoded as ~found, keeps the order, and the new text goes before an equal one.
        idx = found >= 0 ? found : ~found;
    }
    size_t length = std::strlen(sz);
    // The text and its NUL, plus 4 bytes for its offset slot.
    int64_t need = static_cast<int64_t>(length) + 1 + 4;
    // An idx past the end leaves filler slots of 4 bytes each: with nItem 2 and idx 5, slots 2, 3
    // and 4 add 12 bytes.
    if (idx > list->nItem) need += 4 * (static_cast<int64_t>(idx) - list->nItem);

    kest::UniqueMalloc<char> own_copy;
    // On success the block may be a new one, so *ppsl is updated at once; a text inside the old
    // block was first copied to own_copy.
    if (!make_room_for(list, need, sz, length, own_copy)) return -1;
    *ppsl = list;

    uint32_t offset = store_text(list, sz, length);
    if (idx < list->nItem) {
        std::memmove(&list->rgoffItem[idx + 1], &list->rgoffItem[idx],
                     (static_cast<size_t>(list->nItem) - idx) * sizeof list->rgoffItem[0]);
        ++list->nItem;
    } else {
        // Slots between the old end and idx point at offEmpty, which marks them as filler.
        for (int i = list->nItem; i < idx; ++i) list->rgoffItem[i] = list->offEmpty;
        list->nItem = idx + 1;
    }
    list->rgoffItem[idx] = offset;
    list->cbFree -= static_cast<int32_t>(need);
    return idx;
}

int KLIBSzListPush(KLIBSzList **ppsl, const char *sz) {
    if (!ppsl || !*ppsl) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return KLIBSzListInsert(ppsl, (*ppsl)->nItem, sz);
}

int KLIBSzListUnshift(KLIBSzList **ppsl, const char *sz) { return KLIBSzListInsert(ppsl, 0, sz); }

}  // extern "C"
