// Overall health of an md array from its member disks.
#include <kest/raid.h>

#include "sdk/support/error.hpp"

namespace {

// Members an array of md level `level` can lose and still serve all its data.
int tolerated_missing(int level, int raid_disks) {
    switch (level) {
        case 1: return raid_disks - 1;
        case 5: return 1;
        case 6: return 2;
        default: return 0;
    }
}

}  // namespace

extern "C" int KESTRaidDecideStatus(const mdu_array_info_t *pArray, const KESTRAIDDISK *pList, int *piStatus) {
    if (!pArray || !piStatus) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    int disks = 0, active = 0, in_error = 0;
    for (const KESTRAIDDISK *disk = pList; disk; disk = disk->pNext) {
        ++disks;
        if (disk->iState == KEST_RAID_DISK_ACTIVE) ++active;
        if (disk->iState == KEST_RAID_DISK_ERROR) ++in_error;
    }
    if (disks == 0 || in_error > 0) {
        *piStatus = KEST_RAID_STATUS_CRASHED;
        return 0;
    }
    int missing = pArray->raid_disks - active;
    if (missing <= 0)
        *piStatus = KEST_RAID_STATUS_NORMAL;
    else if (tolerated_missing(pArray->level, pArray->raid_disks) >= missing)
        *piStatus = KEST_RAID_STATUS_DEGRADED;
    else
        *piStatus = KEST_RAID_STATUS_CRASHED;
    return 0;
}
