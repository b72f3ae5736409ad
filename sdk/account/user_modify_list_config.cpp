/*
 * Rewrites a comma-separated user list with a rename table applied. Each non-empty entry whose
 * upper-cased form is a key is replaced by the new name, and empty entries are dropped. Returns 1
 * with the new text in the caller's buffer, 0 when nothing was renamed (buffer untouched), or -1.
 */
#include <kest/account.h>
#include <kest/error.h>
#include <kest/str.h>
#include <kest/szlist.h>

#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// The upper-cased forms of renamed users fit this many bytes with the NUL.
constexpr int kUpperSize = 493;

}  // namespace

extern "C" int KESTUserModifyListConfig(const char *szList, char **pszOut, int *pcbOut, const KLIBSzHash *pRenames) {
    if (szList == nullptr || pszOut == nullptr || pcbOut == nullptr || pRenames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // An empty list has nothing to rename and returns 0.
    if (*szList == '\0') return 0;
    kest::UniqueMalloc<KLIBSzList> entries(PslKLIBSzListAlloc(1024));
    if (!entries) return -1;
    if (KLIBStrSep(szList, ",", &entries.ref()) < 0) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    bool replaced = false;
    std::string joined;
    for (int i = 0; i < entries.get()->nItem; ++i) {
        const char *entry = KLIBSzListGet(entries.get(), i);
        std::string upper;
        const char *renamed = nullptr;
        if (*entry != '\0' && kest::user::upper_name(entry, upper, kUpperSize))
            renamed = SzKLIBSzHashGetValue(pRenames, upper.c_str());
        // For example, "ann,,Bob" with BOB mapped to robert gives "ann,robert" and returns 1.
        if (renamed != nullptr) {
            entry = renamed;
            replaced = true;
        }
        if (*entry == '\0') continue;
        if (!joined.empty()) joined += ',';
        joined += entry;
    }
    // Without a rename, dropped empty entries alone do not count as a change.
    if (!replaced) return 0;
    const int size = static_cast<int>(joined.size() + 1);
    if (kest::check_and_realloc(*pszOut, *pcbOut, size) != 0) return -1;
    joined.copy(*pszOut, joined.size());
    (*pszOut)[joined.size()] = '\0';
    return 1;
}
