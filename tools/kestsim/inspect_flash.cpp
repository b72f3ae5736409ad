// The flash as it is now, what changed since the snapshot, and the audit.
//
// The snapshot is laid out like an appliance root (dev/mtdN, sim/flash/...,
// sim/msys/chip), so the simulation's own readers read it too.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <kest/mtd.h>

#include "platform/sim/sim_block_file.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/support/byte_order.hpp"
#include "sdk/support/package_manifest.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

constexpr int kDevices = 8;

bool copy_if_present(const fs::path &from, const fs::path &to) {
    std::error_code error;
    if (!fs::exists(from, error)) return true;
    fs::create_directories(to.parent_path(), error);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

void join(std::string &text, const std::string &part) {
    if (part.empty()) return;
    if (!text.empty()) text += "; ";
    text += part;
}

// The package's image files by the partition they are written to: the
// file's name and its path. A package with a manifest vouches only for the
// bytes it lists: a file that differs from its line (swapped in since, or
// never listed) is nobody's image.
using Images = std::map<std::string, std::pair<std::string, std::string>>;

Images images_in(const fs::path &dir) {
    namespace pkg = kest::package;
    std::optional<std::vector<pkg::ManifestEntry>> manifest;
    if (auto text = sim::read_state((dir / pkg::kManifestName).string())) {
        std::vector<pkg::ManifestEntry> entries;
        std::string error;
        manifest = pkg::parse_manifest(*text, entries, error) ? entries : std::vector<pkg::ManifestEntry>{};
    }
    Images images;
    for (const auto &[file, partition] : image_partitions()) {
        fs::path path = dir / file;
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(path, error))) continue;
        if (manifest) {
            const std::string name = file;  // clang 14 cannot capture a structured binding
            auto listed = std::find_if(manifest->begin(), manifest->end(),
                                       [&name](const pkg::ManifestEntry &entry) { return entry.name == name; });
            std::string digest, why;
            uint64_t size = 0;
            if (listed == manifest->end() || !pkg::file_digest(path.string(), digest, size, why) ||
                digest != listed->sha256 || size != listed->size)
                continue;
        }
        images[partition] = {file, path.string()};
    }
    return images;
}

// Where a run's package is kept beside the snapshot taken before it.
fs::path recorded_package(const std::string &root) { return fs::path(snapshot_root(root)) / "package"; }

// What one pass over a partition's bytes found: the bytes before the run
// (`was`), now (`is`), the package's image for it and its locked copy.
struct Scan {
    bool same = false;                 // was and is hold the same bytes
    uint64_t was_length = 0, is_length = 0;
    uint64_t differing = 0;            // bytes that differ where both have bytes
    uint64_t first_difference = 0;
    bool was_rest_erased = true;       // was's bytes past is's end are erased
    bool erased = true;                // is reads erased throughout
    uint64_t image_length = 0;
    bool holds_image = false;          // is begins with the image (a non-empty one)
    bool rest_erased = true;           // is's bytes past the image are erased
    std::optional<uint64_t> locked_change{};  // first difference from the locked copy
    bool unreadable = false;
};

// Reads each of the files once, a block at a time, side by side.
Scan scan(const sim::BlockFile &was, const sim::BlockFile &is, const sim::BlockFile *image,
          const sim::BlockFile *locked) {
    Scan found;
    found.was_length = was.length();
    found.is_length = is.length();
    found.image_length = image ? image->length() : 0;
    bool image_matches = image && found.image_length > 0 && found.image_length <= found.is_length;
    bool locked_same = true;
    const uint64_t end = std::max(found.was_length, found.is_length);
    auto buffers = std::make_unique<char[]>(4 * sim::kScanBlock);
    char *in_was = buffers.get(), *in_is = in_was + sim::kScanBlock, *in_image = in_is + sim::kScanBlock,
         *in_locked = in_image + sim::kScanBlock;
    auto part = [](uint64_t length, uint64_t offset, size_t count) {
        return offset < length ? static_cast<size_t>(std::min<uint64_t>(count, length - offset)) : size_t{0};
    };
    for (uint64_t offset = 0; offset < end; offset += sim::kScanBlock) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(sim::kScanBlock, end - offset));
        const size_t was_count = part(found.was_length, offset, count), is_count = part(found.is_length, offset, count);
        if (!was.read(offset, in_was, was_count) || !is.read(offset, in_is, is_count)) {
            found.unreadable = true;
            break;
        }
        const size_t common = std::min(was_count, is_count);
        if (std::memcmp(in_was, in_is, common) != 0) {
            const size_t first = static_cast<size_t>(std::mismatch(in_was, in_was + common, in_is).first - in_was);
            if (found.differing == 0) found.first_difference = offset + first;
            uint64_t differing = 0;
            for (size_t i = first; i < common; ++i) differing += in_was[i] != in_is[i];
            found.differing += differing;
        }
        if (was_count > common && !sim::all_erased(in_was + common, was_count - common)) found.was_rest_erased = false;
        if (found.erased && !sim::all_erased(in_is, is_count)) found.erased = false;

        if (image) {
            const size_t image_count = image_matches ? part(found.image_length, offset, is_count) : 0;
            if (image_count && (!image->read(offset, in_image, image_count) ||
                                std::memcmp(in_image, in_is, image_count) != 0))
                image_matches = false;
            const uint64_t rest_from = std::max(offset, std::min(found.image_length, offset + is_count));
            const size_t skip = static_cast<size_t>(rest_from - offset);
            if (found.rest_erased && is_count > skip && !sim::all_erased(in_is + skip, is_count - skip))
                found.rest_erased = false;
        }
        if (locked && locked_same && !found.locked_change) {
            const size_t locked_count = part(locked->length(), offset, is_count);
            if (!locked->read(offset, in_locked, locked_count)) {
                found.locked_change = offset;
            } else if (std::memcmp(in_locked, in_is, locked_count) != 0) {
                found.locked_change =
                    offset + static_cast<uint64_t>(std::mismatch(in_locked, in_locked + locked_count, in_is).first - in_locked);
            } else if (locked_count < is_count) {
                found.locked_change = offset + locked_count;
            }
        }
    }
    if (locked && !found.locked_change && locked->length() != found.is_length)
        found.locked_change = std::min(locked->length(), found.is_length);
    found.holds_image = image_matches && !found.unreadable;
    found.same = !found.unreadable && found.differing == 0 && found.was_length == found.is_length;
    return found;
}

// The contents in words, when they are something recognisable.
std::string contents(const Scan &found, const std::string &partition, const Images &images) {
    if (found.erased) return "erased";
    auto image = images.find(partition);
    // The updater writes the image's length; what follows may be erased
    // (a FIS partition) or keep older bytes (a disk-on-chip unit).
    if (image != images.end() && found.holds_image)
        return "the package's " + image->second.first + " (" + std::to_string(found.image_length) + " bytes)" +
               (found.rest_erased ? ", the rest erased" : "");
    return {};
}

// What differs between two versions of a partition's bytes.
std::string byte_changes(const Scan &found) {
    if (found.unreadable) return "the bytes cannot be read";
    std::string text = found.differing ? count_of(static_cast<long long>(found.differing), "byte") +
                                             (found.differing == 1 ? " differs" : " differ") + ", the first at " +
                                             hex(found.first_difference)
                                       : "the same bytes";
    if (found.is_length < found.was_length)
        text += found.was_rest_erased ? "; the part cut off was erased"
                                      : "; cut off at " + hex(found.is_length) + " where data was";
    else if (found.is_length > found.was_length)
        text += "; " + count_of(static_cast<long long>(found.is_length - found.was_length), "byte") + " more";
    return text;
}

// Old, new or torn: a partition the package has an image for must hold
// either its bytes from before the run or that image; anything else is a
// partition the update left half done.
void classify(PartitionChange &change, const Scan &found, const Images &images) {
    auto image = images.find(change.name);
    if (image != images.end()) change.holds_image = found.holds_image;
    // A partition that held the image already (a run after an interrupted
    // one that got this far) is new all the same.
    if (image != images.end() && found.holds_image)
        change.state = "new";
    else if (found.same)
        change.state = "old";
    else if (image != images.end())
        change.state = "torn";
    else
        change.state = "changed";
}

// Compares a partition before and now in one pass over its files, and
// tells what changed in words. False when a file could not be read whole
// (its comparison with the locked copy is then not complete).
bool compare_bytes(PartitionChange &change, const sim::BlockFile &was, const sim::BlockFile &is,
                   const Images &images, const sim::BlockFile *locked, std::optional<uint64_t> *locked_change) {
    auto image = images.find(change.name);
    std::optional<sim::BlockFile> image_file;
    if (image != images.end()) image_file.emplace(image->second.second);
    Scan found = scan(was, is, image_file ? &*image_file : nullptr, locked);
    if (locked_change) *locked_change = found.locked_change;
    classify(change, found, images);
    if (!found.same) {
        std::string recognised = contents(found, change.name, images);
        join(change.what, "rewritten: " + (recognised.empty() ? byte_changes(found) : recognised));
    }
    return !found.unreadable;
}


std::vector<FisEntry> fis_of(const std::string &root) {
    auto geometry = sim::read_geometry(root);
    if (!geometry || geometry->fis_device < 0) return {};
    return parse_fis_directory(sim::read_state(sim::device_file(root, geometry->fis_device)).value_or(""));
}

void compare_fis(const std::string &snapshot, Inspection &inspection) {
    std::vector<FisEntry> before = fis_of(snapshot);
    auto find = [](const std::vector<FisEntry> &entries, const std::string &name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const FisEntry &e) { return ::strcasecmp(e.name.c_str(), name.c_str()) == 0; });
    };
    for (const FisEntry &now : inspection.fis) {
        auto old = find(before, now.name);
        if (old == before.end()) {
            inspection.fis_changes.push_back("[" + now.name + "] added: flash base " + hex(now.base) + ", size " +
                                             hex(now.size) + ", data length " + hex(now.data_length));
            continue;
        }
        std::string what;
        auto field = [&](const char *name, uint32_t was, uint32_t is) {
            if (was != is) join(what, std::string(name) + " " + hex(was) + " -> " + hex(is));
        };
        field("flash base", old->base, now.base);
        field("size", old->size, now.size);
        field("data length", old->data_length, now.data_length);
        if (!what.empty()) inspection.fis_changes.push_back("[" + now.name + "] " + what);
    }
    for (const FisEntry &old : before)
        if (find(inspection.fis, old.name) == inspection.fis.end())
            inspection.fis_changes.push_back("[" + old.name + "] removed");
}

// Compares every partition with the snapshot; `locked_compared` gets what
// the same pass found for the locked partitions' copies, for the audit.
void compare_fis_flash(const std::string &root, const std::string &snapshot, const Images &images,
                       Inspection &inspection, std::map<int, std::optional<uint64_t>> &locked_compared) {
    std::vector<sim::DeviceState> before = sim::read_devices(snapshot);
    inspection.devices_before = before;
    inspection.geometry_before = sim::read_geometry(snapshot);
    for (int device = 0; device < kDevices; ++device) {
        auto old = std::find_if(before.begin(), before.end(), [&](const auto &d) { return d.device == device; });
        auto now = std::find_if(inspection.devices.begin(), inspection.devices.end(),
                                [&](const auto &d) { return d.device == device; });
        if (old == before.end() && now == inspection.devices.end()) continue;
        PartitionChange change{device, now != inspection.devices.end() ? now->name : old->name, {}, false};
        if (old == before.end()) {
            change.what = "new partition at " + hex(now->offset) + " size " + hex(now->size);
        } else if (now == inspection.devices.end()) {
            change.what = "gone";
        } else {
            if (old->name != now->name) join(change.what, "renamed from [" + old->name + "]");
            if (old->offset != now->offset) join(change.what, "moved from " + hex(old->offset) + " to " + hex(now->offset));
            if (old->size != now->size) join(change.what, "resized from " + hex(old->size) + " to " + hex(now->size));
            if (old->locked != now->locked) join(change.what, now->locked ? "now locked" : "now unlocked");
            std::optional<sim::BlockFile> locked;
            const std::string copy = sim::flash_state_path(root, "mtd" + std::to_string(device) + ".locked");
            if (now->locked && ::access(copy.c_str(), F_OK) == 0) locked.emplace(copy);
            std::optional<uint64_t> locked_change;
            if (compare_bytes(change, sim::BlockFile(sim::device_file(snapshot, device)),
                              sim::BlockFile(sim::device_file(root, device)), images, locked ? &*locked : nullptr,
                              &locked_change) &&
                locked)
                locked_compared[device] = locked_change;
        }
        change.changed = !change.what.empty();
        if (!change.changed) change.what = "unchanged";
        inspection.changes.push_back(change);
    }
}

// A disk-on-chip partition reads as erased where dd cut its device file short.
sim::BlockFile chip_reads(const std::string &root, int device, const sim::MSysChip &chip) {
    return sim::BlockFile(sim::device_file(root, device),
                          uint64_t{chip.units[static_cast<size_t>(device)]} * chip.unit_size);
}

void compare_chip(const std::string &root, const std::string &snapshot, const Images &images, Inspection &inspection) {
    auto before = sim::read_msys(snapshot);
    inspection.chip_before = before;
    const auto &table = image_partitions();
    for (int device = 0; device < kDevices; ++device) {
        PartitionChange change{device, table[static_cast<size_t>(device)].second, {}, false};
        const size_t index = static_cast<size_t>(device);
        if (!before) {
            change.what = "no snapshot of the chip";
        } else {
            if (before->units[index] != inspection.chip->units[index])
                join(change.what, "resized from " + std::to_string(before->units[index]) + " to " +
                                      std::to_string(inspection.chip->units[index]) + " units");
            compare_bytes(change, chip_reads(snapshot, device, *before), chip_reads(root, device, *inspection.chip),
                          images, nullptr, nullptr);
        }
        change.changed = !change.what.empty();
        if (!change.changed) change.what = "unchanged";
        inspection.changes.push_back(change);
    }
}

void audit_torn(Inspection &inspection) {
    for (const PartitionChange &change : inspection.changes)
        if (change.state == "torn")
            inspection.audit.push_back("mtd" + std::to_string(change.device) + " [" + change.name +
                                       "] is torn: it holds neither its bytes from before the run nor the package's "
                                       "image");
}

}  // namespace

bool snapshot_package(const std::string &root, const std::string &dir) {
    if (!package_dir_problem(root, dir).empty()) return false;
    const fs::path record = recorded_package(root);
    std::error_code error;
    fs::remove_all(record, error);
    fs::create_directories(record, error);
    if (error) return false;
    bool ok = true;
    ok &= copy_if_present(prefix(root) + dir + "/VERSION", record / "VERSION");
    // The manifest says which of the images the run could take as the package's.
    ok &= copy_if_present(prefix(root) + dir + "/" + kest::package::kManifestName,
                          record / kest::package::kManifestName);
    for (const auto &[file, partition] : image_partitions())
        ok &= copy_if_present(prefix(root) + dir + "/" + file, record / file);
    return ok;
}

bool snapshot_flash(const std::string &root) {
    const std::string snapshot = snapshot_root(root);
    std::error_code error;
    fs::remove_all(snapshot, error);
    fs::create_directories(snapshot, error);
    if (error) return false;
    bool ok = true;
    for (int device = 0; device < kDevices; ++device)
        ok &= copy_if_present(sim::device_file(root, device), sim::device_file(snapshot, device));
    // The layout only: requests, faults and locked copies belong to the live flash.
    ok &= copy_if_present(sim::flash_state_path(root, "geometry"), sim::flash_state_path(snapshot, "geometry"));
    for (int device = 0; device < kDevices; ++device) {
        std::string name = "mtd" + std::to_string(device);
        ok &= copy_if_present(sim::flash_state_path(root, name), sim::flash_state_path(snapshot, name));
    }
    ok &= copy_if_present(sim::msys_state_path(root, "chip"), sim::msys_state_path(snapshot, "chip"));
    return ok;
}

std::vector<FisEntry> parse_fis_directory(const std::string &bytes) {
    std::vector<FisEntry> entries;
    for (size_t at = 0; at + KESTMTD_FIS_ENTRY_SIZE <= bytes.size(); at += KESTMTD_FIS_ENTRY_SIZE) {
        const auto *entry = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        if (entry[0] == KESTMTD_FIS_EMPTY_SLOT) break;
        const char *name = reinterpret_cast<const char *>(entry);
        entries.push_back({std::string(name, ::strnlen(name, KESTMTD_FIS_NAME_SIZE)),
                           load_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE), load_be32(entry + KESTMTD_FIS_OFF_SIZE),
                           load_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH)});
    }
    return entries;
}

bool Inspection::changed() const {
    return !fis_changes.empty() ||
           std::any_of(changes.begin(), changes.end(), [](const PartitionChange &c) { return c.changed; });
}

Inspection inspect(const std::string &root, const std::string &dir) {
    Inspection inspection;
    const std::string snapshot = snapshot_root(root);
    std::error_code error;
    inspection.has_snapshot = fs::is_directory(snapshot, error);
    inspection.installed_version = version_text(prefix(root) + "/etc.defaults/VERSION");
    const bool package_there = package_dir_problem(root, dir).empty();
    if (package_there) inspection.package_version = version_text(prefix(root) + dir + "/VERSION");
    // The images of the run that the snapshot was taken for, however the
    // package directory changed since; before any run, the package there.
    Images images;
    if (fs::is_directory(recorded_package(root), error)) {
        images = images_in(recorded_package(root));
        inspection.run_package_version = version_text((recorded_package(root) / "VERSION").string());
        inspection.judged_by_run_package = true;
    } else if (package_there) {
        images = images_in(prefix(root) + dir);
    }

    inspection.chip = sim::read_msys(root);
    inspection.geometry = sim::read_geometry(root);
    if (inspection.chip) {
        inspection.disk_on_chip = true;
        inspection.audit = sim::audit_msys(root);
        if (inspection.has_snapshot) compare_chip(root, snapshot, images, inspection);
        audit_torn(inspection);
        audit_interruption(root, dir, inspection);
        return inspection;
    }
    if (!inspection.geometry) {
        inspection.audit = {"the appliance has no simulated flash"};
        return inspection;
    }
    inspection.fis_flash = true;
    inspection.devices = sim::read_devices(root);
    inspection.fis = fis_of(root);
    // The comparison reads every partition once; the audit takes what it
    // found for the locked copies instead of reading the partitions again.
    std::map<int, std::optional<uint64_t>> locked_compared;
    if (inspection.has_snapshot) {
        compare_fis_flash(root, snapshot, images, inspection, locked_compared);
        compare_fis(snapshot, inspection);
    }
    inspection.audit = sim::audit_flash(root, locked_compared);
    audit_torn(inspection);
    audit_interruption(root, dir, inspection);
    return inspection;
}

}  // namespace kest::kestsim
