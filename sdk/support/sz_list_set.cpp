// String list item replacement.
#include <kest/error.h>
#include <kest/szlist.h>
#include <kest/unicode.h>

#include <algorithm>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sz_list.hpp"

using namespace kest::szlist;

namespace {

// Stable: equal items keep their order, and a comparison that fails cannot
// send the sort outside the item array.
void sort_items(KLIBSzList *list, bool ignore_case) {
    std::stable_sort(list->rgoffItem, list->rgoffItem + list->nItem, [list, ignore_case](uint32_t a, uint32_t b) {
        const char *left = text_at(list, a);
        const char *right = text_at(list, b);
        return ignore_case ? KLIBUnicodeUTF8StrCaseCmp(left, right) == -1 : std::strcmp(left, right) < 0;
    });
}

}  // namespace

extern "C" {

int KLIBSzListSet(KLIBSzList **ppsl, int idx, const char *sz) {
    if (!ppsl || !*ppsl || !sz) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    KLIBSzList *list = *ppsl;
    if (idx < 0 || idx >= list->nItem) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char *old_text = item_text(list, idx);
    size_t length = std::strlen(sz);
    uint32_t offset;
    if (length <= std::strlen(old_text)) {
        // The new text may be part of the old one: move, do not copy.
        std::memmove(old_text, sz, length + 1);
        offset = list->rgoffItem[idx];
    } else {
        int64_t need = static_cast<int64_t>(length) + 1;
        kest::UniqueMalloc<char> own_copy;
        if (!make_room_for(list, need, sz, length, own_copy)) return -1;
        *ppsl = list;
        offset = store_text(list, sz, length);
        list->rgoffItem[idx] = offset;
        list->cbFree -= static_cast<int32_t>(need);
    }

    // Look the text up where it now lives: the caller's copy may be gone.
    const char *stored = text_at(list, offset);
    if (list->iSortMode == KLIB_SZLIST_SORT_BYTE) {
        sort_items(list, false);
        return KLIBSzListFind(list, stored);
    }
    if (list->iSortMode == KLIB_SZLIST_SORT_CASE) {
        sort_items(list, true);
        return KLIBSzListCaseFind(list, stored);
    }
    return idx;
}

}  // extern "C"
