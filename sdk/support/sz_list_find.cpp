// String list search: byte-exact and case-insensitive, scanning or binary.
#include <kest/error.h>
#include <kest/szlist.h>
#include <kest/unicode.h>

#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/sz_list.hpp"

namespace kest::szlist {

int binary_search(const KLIBSzList *list, int low, int high, const char *text, bool ignore_case) {
    if (high == -1) return -1;
    while (low <= high) {
        // Halving the distance between low and high keeps their sum from overflowing int on very
        // long lists.
        int middle = low + (high - low) / 2;
        int order;
        if (ignore_case) {
            order = KLIBUnicodeUTF8StrCaseCmp(text, item_text(list, middle));
            // -2 means the comparison failed, not that text sorts lower, so it must not steer the
            // search.
            if (order == -2) break;
        } else {
            order = std::strcmp(text, item_text(list, middle));
        }
        if (order < 0)
            high = middle - 1;
        else if (order > 0)
            low = middle + 1;
        else
            return middle;
    }
    // Example: items "b", "d" and text "c": middle 0 sets low 1, then middle 1 sets high 0, so the
    // result is -(1 + 1) = -2, whose complement ~(-2) = 1 is the insertion point.
    return -(low + 1);
}

}  // namespace kest::szlist

using namespace kest::szlist;

extern "C" {

int KLIBSzListFind(const KLIBSzList *psl, const char *sz) {
    // A list kept in case-insensitive order is refused here rather than scanned.
    if (!psl || !sz || psl->iSortMode == KLIB_SZLIST_SORT_CASE) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (psl->iSortMode == KLIB_SZLIST_SORT_BYTE) {
        int found = binary_search(psl, 0, psl->nItem - 1, sz, false);
        return found >= 0 ? found : -1;
    }
    // Unsorted lists are scanned front to back, so among duplicate texts the lowest index wins;
    // filler slots are skipped.
    for (int i = 0; i < psl->nItem; ++i)
        if (!is_filler(psl, i) && std::strcmp(item_text(psl, i), sz) == 0) return i;
    return -1;
}

int KLIBSzListCaseFind(const KLIBSzList *psl, const char *sz) {
    if (!psl || !sz || psl->iSortMode == KLIB_SZLIST_SORT_BYTE) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (psl->iSortMode == KLIB_SZLIST_SORT_CASE) {
        int found = binary_search(psl, 0, psl->nItem - 1, sz, true);
        return found >= 0 ? found : -1;
    }
    for (int i = 0; i < psl->nItem; ++i)
        if (!is_filler(psl, i) && KLIBUnicodeUTF8StrCaseCmp(sz, item_text(psl, i)) == 0) return i;
    return -1;
}

}  // extern "C"
