// Describes the simulated appliance's hard disk and installed firmware, and
// an unpacked package's version record, in one call each.
//
// The disk "/dev/hda" is the appliance root's regular file dev/hda; its
// partition table is a PC partition table (MBR) in its first sector, with
// the logical partitions chained through extended boot records. Version
// records and settings are key="value" files.
//
// Every function takes the appliance root: "" (or "/") inside the sandbox,
// or the appliance root directory on the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kest::sim {

struct DiskPartition {
    uint32_t start = 0;    // first 512-byte sector, counted from the start of the disk
    uint32_t sectors = 0;  // length in sectors
    uint8_t type = 0x83;   // 0x83 Linux, 0x82 swap, 0xfd RAID member, 0x05 extended; 0 an unused slot
};

// Writes the partition table of <root>/dev/hda: `primary` fills the slots of
// partitions 1 to 4 in order (use type 0 for an unused slot); `logical` are
// partitions 5 and up, in order, inside the one extended primary partition.
// Each logical partition's boot record lies in the sector before it, so the
// first one must start one sector after the extended partition. Only table
// sectors are written; the rest of the file stays. False when the
// description does not fit or the file cannot be written.
bool setup_disk(const std::string &root, const std::vector<DiskPartition> &primary,
                const std::vector<DiskPartition> &logical = {});

// A firmware's version record. A key set to nothing is left out.
struct FirmwareVersion {
    std::optional<std::string> majorversion = "2";
    std::optional<std::string> minorversion = "3";
    std::optional<std::string> buildphase = "0";
    std::optional<std::string> buildnumber = "700";
    std::optional<std::string> unique = "kestrel_powerpc_m5x+_1hd";  // the model identifier
    std::optional<std::string> extractsize = "20000";  // KiB the package needs; packages only
};

struct InstalledSystem {
    FirmwareVersion version;          // "/etc.defaults/VERSION"; "unique" goes to "/etc.defaults/kestinfo.conf"
    bool support_raid = false;        // "supportraid" of "/etc.defaults/kestinfo.conf": "yes" or "no"
    std::vector<DiskPartition> disk;  // the primary partitions of "/dev/hda"; none: the disk is left alone
};

// Writes the installed firmware's version record (replacing it), its model
// and RAID support into the factory settings (keeping their other keys), and
// the disk's partition table. False when a file cannot be written.
bool setup_installed_system(const std::string &root, const InstalledSystem &system);

// Writes the version record "VERSION" of a package unpacked into
// `package_dir` (as the appliance sees it, e.g. "/volume1/upd@te"), creating
// the directory. False when it cannot be written.
bool setup_package(const std::string &root, const std::string &package_dir, const FirmwareVersion &version);

}  // namespace kest::sim
