// Storing a share, as a new one or in place of a stored one.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/share.h>

#include "sdk/account/kept_line.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/account/share_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

int store_share(KESTSHAREDB *pShareDb, const char *szOldName, const KESTSHARE *pShare, bool kept_sections_count) {
    if (!pShareDb || !pShare || !pShare->szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char upper[kest::share::kUpperSize];
    int upper_length = kest::share::share_key(pShare->szName, upper);
    if (upper_length < 0) return -1;
    if (szOldName) {
        char old_upper[kest::share::kUpperSize];
        int old_length = kest::share::share_key(szOldName, old_upper);
        // The old share may already be gone: the new one is stored anyway.
        if (old_length > 0) KESTBDbDelete(pShareDb->pBDb, old_upper, old_length);
    } else {
        kest::account::RecordBuffer existing;
        // A section of smb.conf kept as it is still is a share for Samba: a
        // second section of that name would clash with it.
        if (KESTBDbGet(pShareDb->pBDb, upper, upper_length, &existing.data, &existing.size) == 0 ||
            (kept_sections_count &&
             kest::account::kept_name_taken(pShareDb->pBDb, kest::account::KeptNames::kSmbConf, upper))) {
            KEST_ERR(ERR_KEST_SHARE_EXISTS);
            return -1;
        }
    }
    kest::UniqueMalloc<KESTSHARE> share(KESTShareAlloc(pShare));
    if (!share) return -1;
    int packed_size = 0;
    kest::UniqueMalloc<void> packed(KESTShareDBPack(share.get(), &packed_size));
    if (!packed) return -1;
    return KESTBDbSet(pShareDb->pBDb, upper, upper_length, packed.get(), packed_size);
}

}  // namespace

extern "C" int KESTShareDBSet(KESTSHAREDB *pShareDb, const char *szOldName, const KESTSHARE *pShare) {
    return store_share(pShareDb, szOldName, pShare, true);
}

int kest::share::store_built_share(KESTSHAREDB *db, const KESTSHARE *share) {
    return store_share(db, nullptr, share, false);
}
