// Is the system partition large enough to extract the package onto it?
#include <syslog.h>

#include <cstdint>
#include <memory>

#include <kest/error.h>
#include <kest/raid.h>

#include "sdk/support/log.hpp"
#include "updater/analysis/analyze.hpp"

namespace {

// Room kept free beyond what the package says it needs.
constexpr int64_t kReserveKiB = 10240;

// The old disk layout: a first partition of this size is grown by the new
// firmware to the larger one when the third partition starts late enough to
// leave it room.
constexpr int64_t kOldSystemSectors = 273042;
constexpr int64_t kGrownSystemSectors = 530082;
constexpr uint32_t kLastFixedThirdStart = 1333331;

using RaidInfoGuard = std::unique_ptr<KESTRAIDINFO, decltype(&KESTRaidInfoFree)>;

// The system partition's size in KiB, or nothing (logged) when it cannot be learnt.
bool available_kib(uint64_t &kib) {
    if (KESTIsSupportRAID() == 1) {
        KESTRAIDINFO *info = nullptr;
        int result = KESTRaidInfoGet("/dev/md0", &info);
        RaidInfoGuard guard(info, &KESTRaidInfoFree);
        if (result != 1) {
            kest_syslog(LOG_ERR, "%s:%d Failed to get RAID info, err=%d, errno=0x%X", KEST_HERE, result, KLIBErrGet());
            return false;
        }
        kib = info->cbDevSize >> 10;
        return true;
    }
    int64_t sectors = RCPartitionConfigs(1, "/dev/hda", nullptr, nullptr);
    if (sectors < 0) {
        kest_syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda1) failed", KEST_HERE);
        return false;
    }
    if (sectors == kOldSystemSectors && UPDTIsSysPartitionResizeable() == 1) sectors = kGrownSystemSectors;
    kib = static_cast<uint64_t>(sectors) / 2;
    return true;
}

}  // namespace

int UPDTCheckSystemPartition(int64_t cbNeededKiB) {
    uint64_t available = 0;
    if (!available_kib(available)) return 0;
    // A negative need is a broken package record, not a small package: it
    // must not let the check pass on the reserve alone.
    bool fits = cbNeededKiB >= 0 && cbNeededKiB <= INT64_MAX - kReserveKiB &&
                static_cast<uint64_t>(cbNeededKiB + kReserveKiB) <= available;
    if (fits) return 1;
    long long wanted = cbNeededKiB > INT64_MAX - kReserveKiB ? INT64_MAX : cbNeededKiB + kReserveKiB;
    kest_syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%llu < %lld)", KEST_HERE,
                static_cast<unsigned long long>(available), wanted);
    return 0;
}

int UPDTIsSysPartitionResizeable(void) {
    uint32_t start = 0;
    if (RCPartitionConfigs(3, "/dev/hda", &start, nullptr) < 0) {
        kest_syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/hda3) failed", KEST_HERE);
        return 0;
    }
    if (start > kLastFixedThirdStart) return 1;
    kest_syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%u)", KEST_HERE, start);
    return 0;
}
