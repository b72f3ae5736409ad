// Where a partition of a disk lies. The disk's partition table is read
// directly rather than from a partitioning tool's listing, whose columns
// differ between the tool's versions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "sdk/support/fd_io.hpp"
#include "sdk/support/mbr.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/analyze.hpp"

namespace {

using Sector = unsigned char[kest::mbr::kSectorSize];

// A broken chain of extended boot records may point back at itself; no disk
// of this appliance has anywhere near this many logical partitions.
constexpr int kMaxLogicalPartitions = 256;

// Reads the table sector `number` and checks its signature.
bool read_table_sector(int fd, uint64_t number, Sector &sector) {
    off_t offset = static_cast<off_t>(number * kest::mbr::kSectorSize);
    return kest::pread_full(fd, sector, sizeof sector, offset) && kest::mbr::has_signature(sector);
}

// The logical partition `number` (5 and up) with its absolute start, found by
// walking the chain of extended boot records in the extended partition.
std::optional<kest::mbr::Entry> find_logical(int fd, const Sector &mbr_sector, int number) {
    std::optional<kest::mbr::Entry> extended;
    for (int i = 0; i < kest::mbr::kPrimaryCount && !extended; ++i) {
        kest::mbr::Entry entry = kest::mbr::load_entry(mbr_sector, i);
        if (kest::mbr::is_extended(entry.type) && entry.sectors != 0) extended = entry;
    }
    if (!extended || number - kest::mbr::kFirstLogical >= kMaxLogicalPartitions) return std::nullopt;

    uint64_t record = extended->start;
    int next_number = kest::mbr::kFirstLogical;
    for (int hops = 0; hops < kMaxLogicalPartitions; ++hops) {
        Sector sector;
        if (!read_table_sector(fd, record, sector)) return std::nullopt;
        std::optional<kest::mbr::Entry> link;
        for (int i = 0; i < kest::mbr::kPrimaryCount; ++i) {
            kest::mbr::Entry entry = kest::mbr::load_entry(sector, i);
            if (entry.type == 0 || entry.sectors == 0) continue;
            if (kest::mbr::is_extended(entry.type)) {
                if (!link) link = entry;
                continue;
            }
            // Linux numbers only the records that hold a partition.
            if (next_number++ != number) continue;
            uint64_t start = record + entry.start;
            if (start > UINT32_MAX) return std::nullopt;
            entry.start = static_cast<uint32_t>(start);
            return entry;
        }
        if (!link) return std::nullopt;
        record = uint64_t{extended->start} + link->start;
    }
    return std::nullopt;
}

}  // namespace

int64_t RCPartitionConfigs(int iPartition, const char *szDisk, uint32_t *puStart, int32_t *piType) {
    if (iPartition < 1 || szDisk == nullptr) return -1;
    if (std::strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;
    std::string device = std::string("/dev/") + szDisk;

    kest::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    Sector mbr_sector;
    if (!read_table_sector(fd.get(), 0, mbr_sector)) return -1;

    kest::mbr::Entry entry;
    if (iPartition <= kest::mbr::kPrimaryCount) {
        entry = kest::mbr::load_entry(mbr_sector, iPartition - 1);
        // An unused slot, as a partition listing shows it: empty from sector 0.
        if (entry.type == 0) entry = kest::mbr::Entry{};
    } else {
        std::optional<kest::mbr::Entry> logical = find_logical(fd.get(), mbr_sector, iPartition);
        if (!logical) return -1;
        entry = *logical;
    }
    if (puStart) *puStart = entry.start;
    if (piType) *piType = entry.type;
    return entry.sectors;
}
