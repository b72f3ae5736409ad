// The flash as it is now, what changed since the snapshot, and the audit.
//
// The snapshot is laid out like an appliance root (dev/mtdN, sim/flash/...,
// sim/msys/chip), so the simulation's own readers read it too.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include <kest/mtd.h>

#include "platform/sim/sim_state.hpp"
#include "sdk/support/byte_order.hpp"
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

std::string device_bytes(const std::string &root, int device) {
    return sim::read_state(sim::device_file(root, device)).value_or("");
}

bool all_erased(const std::string &bytes, size_t from = 0) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                       [](char c) { return c == '\xFF'; });
}

// The package's image files by the partition they are written to.
std::map<std::string, std::pair<std::string, std::string>> package_images(const std::string &root,
                                                                          const std::string &dir) {
    std::map<std::string, std::pair<std::string, std::string>> images;
    if (!package_dir_problem(root, dir).empty()) return images;
    for (const auto &[file, partition] : image_partitions()) {
        fs::path path = prefix(root) + dir + "/" + file;
        std::error_code error;
        if (!fs::is_regular_file(path, error)) continue;
        if (auto bytes = sim::read_state(path.string())) images[partition] = {file, *bytes};
    }
    return images;
}

// The contents in words, when they are something recognisable.
std::string contents(const std::string &bytes, const std::string &partition,
                     const std::map<std::string, std::pair<std::string, std::string>> &images) {
    if (all_erased(bytes)) return "erased";
    auto image = images.find(partition);
    if (image != images.end()) {
        const std::string &file = image->second.first, &content = image->second.second;
        // The updater writes the image's length; what follows may be erased
        // (a FIS partition) or keep older bytes (a disk-on-chip unit).
        if (!content.empty() && bytes.compare(0, content.size(), content) == 0)
            return "the package's " + file + " (" + std::to_string(content.size()) + " bytes)" +
                   (all_erased(bytes, content.size()) ? ", the rest erased" : "");
    }
    return {};
}

// What differs between two versions of a partition's bytes.
std::string byte_changes(const std::string &before, const std::string &now) {
    size_t common = std::min(before.size(), now.size());
    size_t first = common, count = 0;
    for (size_t i = 0; i < common; ++i) {
        if (before[i] == now[i]) continue;
        if (first == common) first = i;
        ++count;
    }
    std::string text = count ? count_of(static_cast<long long>(count), "byte") + (count == 1 ? " differs" : " differ") +
                                   ", the first at " + hex(first)
                             : "the same bytes";
    if (now.size() < before.size())
        text += all_erased(before, now.size()) ? "; the part cut off was erased"
                                               : "; cut off at " + hex(now.size()) + " where data was";
    else if (now.size() > before.size())
        text += "; " + count_of(static_cast<long long>(now.size() - before.size()), "byte") + " more";
    return text;
}

// Old, new or torn: a partition the package has an image for must hold
// either its bytes from before the run or that image; anything else is a
// partition the update left half done.
void classify(PartitionChange &change, const std::string &was, const std::string &is,
              const std::map<std::string, std::pair<std::string, std::string>> &images) {
    auto image = images.find(change.name);
    bool holds_image = image != images.end() && !image->second.second.empty() &&
                       is.compare(0, image->second.second.size(), image->second.second) == 0;
    if (image != images.end()) change.holds_image = holds_image;
    if (was == is)
        change.state = "old";
    else if (holds_image)
        change.state = "new";
    else if (image != images.end())
        change.state = "torn";
    else
        change.state = "changed";
}

void join(std::string &text, const std::string &part) {
    if (part.empty()) return;
    if (!text.empty()) text += "; ";
    text += part;
}

std::vector<FisEntry> fis_of(const std::string &root) {
    auto geometry = sim::read_geometry(root);
    if (!geometry || geometry->fis_device < 0) return {};
    return parse_fis_directory(device_bytes(root, geometry->fis_device));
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

void compare_fis_flash(const std::string &root, const std::string &snapshot,
                       const std::map<std::string, std::pair<std::string, std::string>> &images,
                       Inspection &inspection) {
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
            std::string was = device_bytes(snapshot, device), is = device_bytes(root, device);
            classify(change, was, is, images);
            if (was != is) {
                std::string recognised = contents(is, now->name, images);
                join(change.what, "rewritten: " + (recognised.empty() ? byte_changes(was, is) : recognised));
            }
        }
        change.changed = !change.what.empty();
        if (!change.changed) change.what = "unchanged";
        inspection.changes.push_back(change);
    }
}

// A disk-on-chip partition reads as erased where dd cut its device file short.
std::string chip_reads(const std::string &root, int device, const sim::MSysChip &chip) {
    std::string bytes = device_bytes(root, device);
    size_t size = size_t{chip.units[static_cast<size_t>(device)]} * chip.unit_size;
    if (bytes.size() < size) bytes.append(size - bytes.size(), '\xFF');
    return bytes;
}

void compare_chip(const std::string &root, const std::string &snapshot,
                  const std::map<std::string, std::pair<std::string, std::string>> &images, Inspection &inspection) {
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
            std::string was = chip_reads(snapshot, device, *before), is = chip_reads(root, device, *inspection.chip);
            classify(change, was, is, images);
            if (was != is) {
                std::string recognised = contents(is, change.name, images);
                join(change.what, "rewritten: " + (recognised.empty() ? byte_changes(was, is) : recognised));
            }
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
    auto images = package_images(root, dir);
    inspection.installed_version = version_text(prefix(root) + "/etc.defaults/VERSION");
    if (package_dir_problem(root, dir).empty()) inspection.package_version = version_text(prefix(root) + dir + "/VERSION");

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
    inspection.audit = sim::audit_flash(root);
    if (inspection.has_snapshot) {
        compare_fis_flash(root, snapshot, images, inspection);
        compare_fis(snapshot, inspection);
    }
    audit_torn(inspection);
    audit_interruption(root, dir, inspection);
    return inspection;
}

}  // namespace kest::kestsim
