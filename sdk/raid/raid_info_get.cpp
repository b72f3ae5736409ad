// The RAID status query: one record describing an md device.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <kest/raid.h>

#include "platform/platform.hpp"
#include "sdk/raid/md_number.hpp"
#include "sdk/raid/raid_requests.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

using InfoGuard = std::unique_ptr<KESTRAIDINFO, decltype(&KESTRaidInfoFree)>;

// md's own level numbers to the library's level codes; 0 for one it does not know.
int level_code(int md_level) {
    // md's linear level is -1; an unknown level is logged and stored as 0.
    switch (md_level) {
        case -1: return KEST_RAID_LEVEL_LINEAR;
        case 0: return KEST_RAID_LEVEL_0;
        case 1: return KEST_RAID_LEVEL_1;
        case 5: return KEST_RAID_LEVEL_5;
        case 6: return KEST_RAID_LEVEL_6;
        default:
            kest_syslog(LOG_DEBUG, "%s:%d Not supported RAID level: %d", KEST_HERE, md_level);
            return 0;
    }
}

// Letter index of a first member named "/dev/sd" and two letters, else -1.
int first_disk_index(const KESTRAIDDISK *disk) {
    // Only a path of exactly nine characters qualifies: "/dev/sdcb" gives 2, while "/dev/sdb" or
    // "/dev/sda1" give -1. The head of the list is the member glob listed last.
    if (!disk) return -1;
    const char *path = disk->szPath;
    constexpr size_t prefix = sizeof "/dev/sd" - 1;
    if (std::strncmp(path, "/dev/sd", prefix) != 0 || std::strlen(path) != prefix + 2) return -1;
    char first = path[prefix], second = path[prefix + 1];
    if (first < 'a' || first > 'z' || second < 'a' || second > 'z') return -1;
    return first - 'a';
}

}  // namespace

extern "C" {

int KESTRaidInfoGet(const char *szPath, KESTRAIDINFO **ppInfo) {
    if (!szPath || !ppInfo) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    *ppInfo = nullptr;
    int md_number;
    if (!kest::raid::md_number(szPath, md_number, KEST_HERE)) return -1;

    // The guard frees the record, and any disk list attached to it, on each early return.
    InfoGuard info(static_cast<KESTRAIDINFO *>(std::calloc(1, sizeof(KESTRAIDINFO))), &KESTRaidInfoFree);
    if (!info) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", KEST_HERE);
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    info->iMdNum = md_number;
    info->iFirstDisk = -1;
    std::snprintf(info->szPath, sizeof info->szPath, "%s", szPath);

    kest::UniqueFd device(::open(szPath, O_RDONLY));
    if (!device) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", KEST_HERE, szPath);
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }

    mdu_array_info_t array{};
    if (kest::platform::device_request(device.get(), kest::raid::kGetArrayInfo, &array) != 0) {
        // An md node whose array is not assembled: a normal answer, not a fault.
        if (errno == ENODEV) {
            KEST_ERR(ERR_KLIB_NO_DEVICE);
            // The guard frees the half-filled record, so this success returns 0 with *ppInfo null;
            // only a complete record returns 1.
            return 0;
        }
        kest_syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=0X%X", KEST_HERE, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    info->iLevel = level_code(array.level);
    // md reports the size in KiB. Going through unsigned keeps a value past INT_MAX from
    // sign-extending; for example, 2000000 gives 2048000000 bytes.
    info->cbArraySize = static_cast<uint64_t>(static_cast<unsigned>(array.size)) * 1024;
    info->iRaidDisks = array.raid_disks;

    uint64_t device_bytes = 0;
    // Whatever size the request number encodes, the answer fills a uint64_t.
    if (kest::platform::device_request(device.get(), kest::raid::kGetSize64, &device_bytes) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid size, errno=0X%X", KEST_HERE, errno);
        KEST_ERR(ERR_KLIB_SYSTEM);
        return -1;
    }
    info->cbDevSize = device_bytes;

    // The list is stored in the record at once, so the guard releases it if a later step fails.
    if (KESTRaidDiskListGet(szPath, &info->pDiskList) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to get disk list for /dev/md%d, errno=0X%X", KEST_HERE, md_number,
                    KLIBErrGet());
        return -1;
    }
    info->iFirstDisk = first_disk_index(info->pDiskList);

    // Unlike the array query, an ENODEV answer here fails the whole call.
    if (KESTRaidSyncStatusGet(device.get(), &info->sync) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to get sync status for /dev/md%d, errno=0X%X", KEST_HERE, md_number,
                    KLIBErrGet());
        return -1;
    }

    // The status depends on the array's raid_disks and level and on the member states just read.
    if (KESTRaidDecideStatus(&array, info->pDiskList, &info->iStatus) != 0) {
        kest_syslog(LOG_DEBUG, "%s:%d Failed to decide raid status for /dev/md%d, errno=0X%X", KEST_HERE,
                    md_number, KLIBErrGet());
        return -1;
    }

    *ppInfo = info.release();
    return 1;
}

// Null is ignored; the disk list is freed with the record.
void KESTRaidInfoFree(KESTRAIDINFO *pInfo) {
    if (!pInfo) return;
    KESTRaidDiskListFree(pInfo->pDiskList);
    std::free(pInfo);
}

}  // extern "C"
