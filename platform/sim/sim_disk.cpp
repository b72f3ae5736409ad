/*
 * Builds a simulated disk's partition table and the firmware's version and settings files under an
 * appliance root. setup_disk fills the four primary slots of sector 0, then write_logical writes a
 * chain of extended boot records, each in the sector before its logical partition. version_record
 * turns a FirmwareVersion into key="value" lines, leaving out unset keys. setup_installed_system
 * writes the installed VERSION, updates the settings file through KLIBFileSetKeyValue and
 * KLIBFileRemoveKey, and may rewrite the disk table; setup_package writes a package's VERSION.
 */
#include "platform/sim/sim_disk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <kest/file.h>

#include "platform/sim/sim_state.hpp"
#include "sdk/support/mbr.hpp"
#include "sdk/support/raii.hpp"

namespace fs = std::filesystem;

namespace kest::sim {

namespace {

using Sector = unsigned char[mbr::kSectorSize];

bool write_sector(int fd, uint64_t number, const Sector &sector) {
    // The sector number times mbr::kSectorSize gives the byte offset. The write fails unless the
    // whole sector is written.
    off_t offset = static_cast<off_t>(number * mbr::kSectorSize);
    return ::pwrite(fd, sector, sizeof sector, offset) == static_cast<ssize_t>(sizeof sector);
}

mbr::Entry entry_of(const DiskPartition &partition) {
    return mbr::Entry{0, partition.type, partition.start, partition.sectors};
}

// The extended boot records of the logical partitions, each in the sector
// before its partition and linked to the next one.
bool write_logical(int fd, const DiskPartition &extended, const std::vector<DiskPartition> &logical) {
    for (size_t i = 0; i < logical.size(); ++i) {
        // The record goes in the sector just before its partition.
        uint64_t record = uint64_t{logical[i].start} - 1;
        // Only the first record is fixed in place: it must be the extended partition's first
        // sector.
        bool first_ok = i > 0 || record == extended.start;
        // A logical partition at sector 0, of type 0, or itself extended is refused.
        if (logical[i].start == 0 || !first_ok || logical[i].type == 0 || mbr::is_extended(logical[i].type))
            return false;
        Sector sector = {};
        // The entry's start is counted from its own record, so 1 means the sector right after it.
        mbr::store_entry(sector, 0, mbr::Entry{0, logical[i].type, 1, logical[i].sectors});
        if (i + 1 < logical.size()) {
            const DiskPartition &next = logical[i + 1];
            // The next partition's record sits at next.start - 1, which must lie past this
            // partition. Example: a partition at 100 of 50 sectors ends at 149, so next.start must
            // be at least 151.
            if (next.start <= uint64_t{logical[i].start} + logical[i].sectors) return false;
            // The link is counted from the extended partition's start and covers the next record
            // plus its partition. Example: extended at 99 and next at 151 give start 51 and length
            // next.sectors + 1.
            mbr::store_entry(sector, 1, mbr::Entry{0, 0x05, next.start - 1 - extended.start, next.sectors + 1});
        }
        if (!write_sector(fd, record, sector)) return false;
    }
    return true;
}

std::string version_record(const FirmwareVersion &version, bool package) {
    std::ostringstream record;
    auto line = [&](const char *key, const std::optional<std::string> &value) {
        if (value) record << key << "=\"" << *value << "\"\n";
    };
    line("majorversion", version.majorversion);
    line("minorversion", version.minorversion);
    line("buildphase", version.buildphase);
    line("buildnumber", version.buildnumber);
    // unique and extractsize are written only into a package's record.
    if (package) {
        line("unique", version.unique);
        line("extractsize", version.extractsize);
    }
    return record.str();
}

bool write_record(const fs::path &path, const std::string &content) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return write_state(path.string(), content);
}

}  // namespace

bool setup_disk(const std::string &root, const std::vector<DiskPartition> &primary,
                const std::vector<DiskPartition> &logical) {
    if (primary.size() > static_cast<size_t>(mbr::kPrimaryCount)) return false;
    const DiskPartition *extended = nullptr;
    Sector sector = {};
    // All four slots are cleared first, so slots past the given primaries are empty.
    for (int i = 0; i < mbr::kPrimaryCount; ++i) mbr::store_entry(sector, i, mbr::Entry{});
    for (size_t i = 0; i < primary.size(); ++i) {
        // Only the first extended primary holds the logical chain.
        if (mbr::is_extended(primary[i].type) && !extended) extended = &primary[i];
        mbr::store_entry(sector, static_cast<int>(i), entry_of(primary[i]));
    }
    if (!logical.empty() && !extended) return false;

    fs::path disk = fs::path(root + "/dev/hda");
    std::error_code ignored;
    fs::create_directories(disk.parent_path(), ignored);
    // Opened without O_TRUNC, so sectors outside the table keep their contents.
    UniqueFd fd(::open(disk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd || !write_sector(fd.get(), 0, sector)) return false;
    if (!logical.empty() && !write_logical(fd.get(), *extended, logical)) return false;
    // A failing close is reported as failure.
    return fd.close() == 0;
}

bool setup_installed_system(const std::string &root, const InstalledSystem &system) {
    if (!write_record(fs::path(root + "/etc.defaults/VERSION"), version_record(system.version, false))) return false;
    std::string settings = root + "/etc.defaults/kestinfo.conf";
    // unique is set when given and removed otherwise. A failed removal counts only when the
    // settings file exists.
    if (system.version.unique) {
        if (KLIBFileSetKeyValue(settings.c_str(), "unique", system.version.unique->c_str(), KEST_KEY_VALUE_FORMAT) < 0)
            return false;
    } else if (KLIBFileRemoveKey(settings.c_str(), "unique") < 0 && fs::exists(settings)) {
        return false;
    }
    if (KLIBFileSetKeyValue(settings.c_str(), "supportraid", system.support_raid ? "yes" : "no",
                            KEST_KEY_VALUE_FORMAT) < 0)
        return false;
    // An empty disk list leaves dev/hda untouched.
    return system.disk.empty() || setup_disk(root, system.disk);
}

bool setup_package(const std::string &root, const std::string &package_dir, const FirmwareVersion &version) {
    return write_record(fs::path(root + package_dir) / "VERSION", version_record(version, true));
}

}  // namespace kest::sim
