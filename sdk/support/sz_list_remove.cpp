// String list item access and removal.
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/sz_list.hpp"

using namespace kest::szlist;

extern "C" {

char *KLIBSzListGet(const KLIBSzList *psl, int idx) {
    if (!psl || idx < 0 || idx >= psl->nItem) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    return item_text(psl, idx);
}

char *SzKLIBSzListRemove(KLIBSzList *psl, int idx) {
    if (!psl || psl->nItem <= 0 || idx < 0 || idx >= psl->nItem) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    // The text stays where it is: its bytes come back only when the block
    // is compacted by growth or emptied by a reset.
    char *text = item_text(psl, idx);
    std::memmove(&psl->rgoffItem[idx], &psl->rgoffItem[idx + 1],
                 (static_cast<size_t>(psl->nItem) - idx - 1) * sizeof psl->rgoffItem[0]);
    --psl->nItem;
    psl->cbFree += 4;
    return text;
}

char *KLIBSzListShift(KLIBSzList *psl) { return SzKLIBSzListRemove(psl, 0); }

char *KLIBSzListPop(KLIBSzList *psl) { return SzKLIBSzListRemove(psl, psl ? psl->nItem - 1 : 0); }

}  // extern "C"
