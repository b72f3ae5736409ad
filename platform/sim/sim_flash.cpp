/*
 * Implements the simulated flash. Text state files under sim/flash describe the geometry and each
 * mtdN device, and the device files hold the partition bytes. build_flash checks a FlashLayout,
 * fills in offsets with placed, wipes the earlier state, then writes the geometry, the device
 * states, the device contents and the .locked copies. audit_flash reads the same files back,
 * checks placement, sizes and locked copies, and parses the FIS directory from the device the
 * geometry names. Fault helpers only append lines to the faults file; apply_unreadable replays the
 * "unreadable" lines through spoil_file.
 */
#include "platform/sim/sim_flash.hpp"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include <kest/mtd.h>

#include "platform/sim/sim_block_file.hpp"
#include "platform/sim/sim_corruption.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/support/byte_order.hpp"

namespace fs = std::filesystem;

namespace kest::sim {

namespace {

// Bounds the device numbers build_flash accepts and the size of its used vector, which later
// decides which device files get emptied.
constexpr int kDevices = 8;  // the appliance's /dev/mtd0 to /dev/mtd7
// Flash ends are computed in 64 bits, so a flash ending exactly here is accepted: 0xffe00000 +
// 0x200000 = 0x100000000.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr const char *kFisName = "FIS Directory";

std::string prefix(const std::string &root) { return root_prefix(root); }

// Pads to at least eight hex digits, so 0x10000 prints as "0x00010000". number() reads this back,
// because stoull with base 0 takes the 0x prefix.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

std::string device_name(int device) { return "mtd" + std::to_string(device); }

bool same_name(const std::string &a, const std::string &b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// "key value" lines; '#' starts a comment line.
std::map<std::string, std::string> read_keys(const std::string &path) {
    // The key is the first word and the value is the rest of the line with its outer blanks
    // trimmed. A later line with the same key overwrites an earlier one. A missing file yields an
    // empty map, so every lookup fails.
    std::map<std::string, std::string> keys;
    auto content = read_state(path);
    if (!content) return keys;
    std::istringstream in(*content);
    for (std::string line; std::getline(in, line);) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_first_of(" \t", start);
        std::string key = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string value;
        if (end != std::string::npos) {
            size_t value_start = line.find_first_not_of(" \t", end);
            // Also trims a trailing '\r', so files with CRLF line ends parse the same.
            size_t value_end = line.find_last_not_of(" \t\r");
            if (value_start != std::string::npos) value = line.substr(value_start, value_end - value_start + 1);
        }
        keys[key] = value;
    }
    return keys;
}

std::optional<uint32_t> number(const std::map<std::string, std::string> &keys, const std::string &key) {
    auto found = keys.find(key);
    // An absent key and a key with no value are both treated as "no number".
    if (found == keys.end() || found->second.empty()) return std::nullopt;
    try {
        size_t used = 0;
        // Base 0 accepts 0x hex and decimal. The value must be consumed entirely and fit in 32
        // bits; "12k" and "-1" are rejected, the latter because it wraps above 0xFFFFFFFF.
        unsigned long long value = std::stoull(found->second, &used, 0);
        if (used != found->second.size() || value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// "mtdN" to N, or -1.
int parse_device(const std::string &text) {
    // Requires at least one character after "mtd", so a bare "mtd" gives -1.
    if (text.size() < 4 || text.compare(0, 3, "mtd") != 0) return -1;
    int device = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        // The check runs before each digit is added, which keeps the int from overflowing. Results
        // are at most 10009; "mtd100000" gives -1 at its sixth digit.
        if (text[i] < '0' || text[i] > '9' || device > 1000) return -1;
        device = device * 10 + (text[i] - '0');
    }
    return device;
}

bool is_fis(const std::string &name) { return same_name(name, kFisName); }

// XORs each byte in and then multiplies with 32-bit wraparound, so equal names always give equal
// seeds.
uint32_t fnv1a(const std::string &text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

}  // namespace

// With an empty name this yields the directory itself, which callers create, iterate over and
// remove.
std::string flash_state_path(const std::string &root, const std::string &name) {
    return prefix(root) + "/sim/flash/" + name;
}

std::string device_file(const std::string &root, int device) {
    return prefix(root) + "/dev/" + device_name(device);
}

// ---- State files -------------------------------------------------------------

std::optional<FlashGeometry> read_geometry(const std::string &root) {
    auto keys = read_keys(flash_state_path(root, "geometry"));
    // All three numbers must parse or the geometry counts as missing. "fis" is optional, and an
    // unparseable value becomes -1.
    auto base = number(keys, "base"), size = number(keys, "size"), erase_size = number(keys, "erasesize");
    if (!base || !size || !erase_size) return std::nullopt;
    FlashGeometry geometry{*base, *size, *erase_size, -1};
    if (auto fis = keys.find("fis"); fis != keys.end()) geometry.fis_device = parse_device(fis->second);
    return geometry;
}

bool write_geometry(const std::string &root, const FlashGeometry &geometry) {
    std::error_code ignored;
    // Creates the directory first so writing into a fresh root works. Its errors are ignored;
    // write_state's result is what gets reported.
    fs::create_directories(flash_state_path(root, ""), ignored);
    std::string text = "base " + hex(geometry.base) + "\nsize " + hex(geometry.size) + "\nerasesize " +
                       hex(geometry.erase_size) + "\n";
    // Omitted when it is -1, so read_geometry gives -1 back.
    if (geometry.fis_device >= 0) text += "fis " + device_name(geometry.fis_device) + "\n";
    return write_state(flash_state_path(root, "geometry"), text);
}

std::optional<DeviceState> read_device(const std::string &root, int device) {
    auto keys = read_keys(flash_state_path(root, device_name(device)));
    // Without a "locked" key the device reads as unlocked. The name may be empty.
    auto offset = number(keys, "offset"), size = number(keys, "size"), locked = number(keys, "locked");
    if (!offset || !size) return std::nullopt;
    return DeviceState{device, keys["name"], *offset, *size, locked.value_or(0) != 0};
}

bool write_device(const std::string &root, const DeviceState &state) {
    std::error_code ignored;
    fs::create_directories(flash_state_path(root, ""), ignored);
    std::string text = "name " + state.name + "\noffset " + hex(state.offset) + "\nsize " + hex(state.size) +
                       "\nlocked " + (state.locked ? "1" : "0") + "\n";
    return write_state(flash_state_path(root, device_name(state.device)), text);
}

std::vector<DeviceState> read_devices(const std::string &root) {
    std::vector<DeviceState> devices;
    std::error_code error;
    // A missing directory only sets `error`, and the loop runs zero times.
    for (const auto &entry : fs::directory_iterator(flash_state_path(root, ""), error)) {
        // Skips geometry, faults, requests.log and "mtdN.locked", because the '.' is not a digit.
        int device = parse_device(entry.path().filename().string());
        if (device < 0) continue;
        if (auto state = read_device(root, device)) devices.push_back(*state);
    }
    // Directory order is unspecified. The audit's overlap loop relies on this ascending order.
    std::sort(devices.begin(), devices.end(), [](const auto &a, const auto &b) { return a.device < b.device; });
    return devices;
}

std::vector<std::string> flash_requests(const std::string &root) {
    // Finishing first means a request left by a killed caller already shows in the log.
    finish_pending_request(root);
    return state_lines(flash_state_path(root, "requests.log"));
}

// ---- Contents ------------------------------------------------------------------

std::string pattern_bytes(const std::string &name, uint32_t length) {
    uint32_t seed = fnv1a(name);
    std::string bytes(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        // Each byte depends on the name's seed and on its index i. Mixing through xor-shifts and
        // multiplies spreads them, and the low byte is kept. The result is deterministic, so
        // expected contents can be regenerated.
        uint32_t x = seed ^ (i * 0x9E3779B1u);
        x ^= x >> 16;
        x *= 0x85EBCA6Bu;
        x ^= x >> 13;
        x *= 0xC2B2AE35u;
        x ^= x >> 16;
        bytes[i] = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

std::string fis_entry_bytes(const std::string &name, uint32_t flash_base, uint32_t size, uint32_t data_length) {
    // The entry starts zero-filled. The name is cut to one byte less than its field, so it always
    // stays NUL-terminated.
    std::string entry(KESTMTD_FIS_ENTRY_SIZE, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(entry.data());
    std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), KESTMTD_FIS_NAME_SIZE - 1));
    store_be32(bytes + KESTMTD_FIS_OFF_FLASH_BASE, flash_base);
    store_be32(bytes + KESTMTD_FIS_OFF_MEM_BASE, flash_base);
    store_be32(bytes + KESTMTD_FIS_OFF_SIZE, size);
    store_be32(bytes + KESTMTD_FIS_OFF_DATA_LENGTH, data_length);
    return entry;
}

FlashLayout lumo_m5x_flash() {
    FlashLayout layout;
    layout.base = 0xffe00000;
    layout.size = 0x200000;
    layout.erase_size = 0x10000;
    // Offsets are given explicitly and are out of flash order. The FIS data length of 6 * 256
    // covers six entries.
    layout.partitions = {
        {"RedBoot", 0, 0x40000, 0x3a448, true, 0xfff00000},
        {"zImage", 1, 0xd0000, 0xc5eda, true, 0xffe00000},
        {"rd.gz", 2, 0xb0000, 0xaee2c, true, 0xfff40000},
        {"vendor", 3, 0x10000, 0x10000, true, 0xffed0000},
        {"RedBoot Config", 4, 0x10000, 0x10000, true, 0xffee0000},
        {"FIS Directory", 5, 0x10000, 6 * 256, true, 0xffff0000},
    };
    return layout;
}

FlashLayout placed(const FlashLayout &layout) {
    FlashLayout result = layout;
    uint64_t next = layout.base;
    for (FlashPartition &partition : result.partitions) {
        // A partition without an offset starts where the previous one in list order ended, and the
        // first starts at base. For example, with base 0x1000 and a first size of 0x100, the
        // second lands at 0x1100. An explicit offset restarts the chain.
        if (!partition.offset) partition.offset = static_cast<uint32_t>(next);
        next = uint64_t{*partition.offset} + partition.size;
    }
    return result;
}

std::string partition_bytes(const FlashLayout &layout, const FlashPartition &partition) {
    std::string bytes;
    // Dereferences every offset, so the layout is placed here. The FIS partition holds one entry
    // per partition in list order, itself included, and its own data_length is not used.
    if (is_fis(partition.name)) {
        FlashLayout resolved = placed(layout);
        for (const FlashPartition &listed : resolved.partitions)
            bytes += fis_entry_bytes(listed.name, *listed.offset, listed.size, listed.data_length);
    } else {
        // Capped at the partition size, so a data length that is too large never overflows it.
        bytes = pattern_bytes(partition.name, std::min(partition.data_length, partition.size));
    }
    // Pads to exactly the partition size. The builder has already checked that the directory
    // entries fit.
    if (bytes.size() < partition.size) bytes.append(partition.size - bytes.size(), '\xFF');
    return bytes;
}

// ---- Builder -------------------------------------------------------------------

std::vector<std::string> build_flash(const std::string &root, const FlashLayout &layout) {
    std::vector<std::string> problems;
    const uint32_t block = layout.erase_size;
    const uint64_t flash_end = uint64_t{layout.base} + layout.size;
    if (block == 0) problems.push_back("the erase block size is 0");
    // `block &&` avoids a modulo by zero; that case is reported on its own.
    if (layout.size == 0 || (block && layout.size % block)) problems.push_back("the flash size is not whole erase blocks");
    if (flash_end > kAddressSpace) problems.push_back("the flash ends beyond the 32-bit address space");
    // Stops here because the checks below divide by the block size.
    if (!problems.empty()) return problems;

    FlashLayout resolved = placed(layout);
    int fis_partitions = 0;
    std::vector<bool> used(kDevices, false);
    for (const FlashPartition &p : resolved.partitions) {
        std::string who = "partition [" + p.name + "]";
        uint64_t start = *p.offset, end = start + p.size;
        // Leaves room in the name field for the terminator fis_entry_bytes keeps.
        if (p.name.empty() || p.name.size() >= KESTMTD_FIS_NAME_SIZE)
            problems.push_back(who + ": the name must have 1 to 15 characters");
        if (p.device < 0 || p.device >= kDevices)
            problems.push_back(who + ": the device must be mtd0 to mtd7");
        else if (used[static_cast<size_t>(p.device)])
            problems.push_back(who + ": mtd" + std::to_string(p.device) + " is used twice");
        else
            used[static_cast<size_t>(p.device)] = true;
        if (p.size == 0 || p.size % block) problems.push_back(who + ": the size is not whole erase blocks");
        if (start < layout.base || end > flash_end) problems.push_back(who + ": outside the flash");
        if ((start - layout.base) % block) problems.push_back(who + ": not on an erase block boundary");
        if (p.data_length > p.size) problems.push_back(who + ": the data length exceeds the size");
        // Compares only with earlier partitions, so each overlapping pair is reported once, under
        // the later one. Ranges are half-open, so partitions that only touch do not overlap.
        for (const FlashPartition &other : resolved.partitions) {
            if (&other == &p) break;
            if (start < uint64_t{*other.offset} + other.size && uint64_t{*other.offset} < end)
                problems.push_back(who + ": overlaps [" + other.name + "]");
        }
        if (is_fis(p.name)) {
            ++fis_partitions;
            // The directory needs one entry per partition, so the FIS partition must be at least
            // that many entry sizes long.
            if (resolved.partitions.size() * KESTMTD_FIS_ENTRY_SIZE > p.size)
                problems.push_back(who + ": too small for the directory");
        }
    }
    // Rejects both a layout with no directory and one with two.
    if (fis_partitions != 1) problems.push_back("there must be exactly one partition named [FIS Directory]");
    if (!problems.empty()) return problems;

    // A pending corruption belongs to the flash being replaced; so does a
    // disk-on-chip the appliance had before.
    disarm_all_corruption();
    std::error_code ignored;
    // Also removes requests.log and faults, so the new flash starts with no history and no
    // injected faults.
    fs::remove_all(flash_state_path(root, ""), ignored);
    fs::remove_all(prefix(root) + "/sim/msys", ignored);
    const std::string flash_type = prefix(root) + "/sim/kernel/flash_type";
    // Only a flash type consisting of exactly the word "disk-on-chip" is switched; any other value
    // is left as it is.
    if (state_words(flash_type) == std::vector<std::string>{"disk-on-chip"}) write_state(flash_type, "fis\n");
    fs::create_directories(flash_state_path(root, ""), ignored);
    fs::create_directories(prefix(root) + "/dev", ignored);

    FlashGeometry geometry{layout.base, layout.size, block, -1};
    for (const FlashPartition &p : resolved.partitions)
        if (is_fis(p.name)) geometry.fis_device = p.device;
    if (!write_geometry(root, geometry)) problems.push_back("cannot write the flash geometry");

    for (const FlashPartition &p : resolved.partitions) {
        std::string bytes = partition_bytes(resolved, p);
        // The .locked copy gets the same bytes, so a fresh audit finds no change. A failure is
        // recorded, and the remaining devices are still written.
        if (!write_device(root, {p.device, p.name, *p.offset, p.size, p.locked}) ||
            !write_in_place(device_file(root, p.device), bytes) ||
            (p.locked && !write_in_place(flash_state_path(root, device_name(p.device) + ".locked"), bytes)))
            problems.push_back("cannot write the state or the bytes of " + device_name(p.device));
    }
    // Existing device files that no partition uses are emptied rather than removed. Absent ones
    // are not created.
    for (int device = 0; device < kDevices; ++device)
        if (!used[static_cast<size_t>(device)] && ::access(device_file(root, device).c_str(), F_OK) == 0)
            ::truncate(device_file(root, device).c_str(), 0);
    return problems;
}

// ---- Audit ---------------------------------------------------------------------

std::vector<std::string> audit_flash(const std::string &root,
                                     const std::map<int, std::optional<uint64_t>> &locked_compared) {
    // Finishes any request cut short first, so the audit never sees half-written state.
    finish_pending_request(root);
    std::vector<std::string> problems;
    auto geometry = read_geometry(root);
    if (!geometry) return {"the flash geometry is missing or unreadable"};
    const uint64_t flash_end = uint64_t{geometry->base} + geometry->size;
    // An erase size of 0 becomes 1 to avoid a modulo by zero, and every alignment check then
    // passes.
    const uint32_t block = geometry->erase_size ? geometry->erase_size : 1;
    auto devices = read_devices(root);
    if (devices.empty()) problems.push_back("no device is described");

    for (const DeviceState &d : devices) {
        std::string who = device_name(d.device) + " [" + d.name + "]";
        uint64_t start = d.offset, end = start + d.size;
        if (start < geometry->base || end > flash_end)
            problems.push_back(who + ": " + hex(start) + "+" + hex(d.size) + " lies outside the flash");
        else if ((start - geometry->base) % block || d.size % block)
            problems.push_back(who + ": not on erase block boundaries");
        for (const DeviceState &other : devices) {
            // Depends on read_devices' ascending order, so each pair is compared once.
            if (other.device >= d.device) break;
            if (start < uint64_t{other.offset} + other.size && other.offset < end)
                problems.push_back(who + " overlaps " + device_name(other.device) + " [" + other.name + "]");
        }
        BlockFile bytes(device_file(root, d.device));
        if (bytes.stored() != d.size)
            problems.push_back(who + ": the device holds " + std::to_string(bytes.stored()) + " bytes, its size is " +
                               std::to_string(d.size));
        if (d.locked) {
            const std::string copy = flash_state_path(root, device_name(d.device) + ".locked");
            auto known = locked_compared.find(d.device);
            if (::access(copy.c_str(), F_OK) != 0) {
                problems.push_back(who + ": locked, but its locked copy is missing");
            } else if (auto at = known != locked_compared.end() ? known->second : first_difference(BlockFile(copy), bytes)) {
                problems.push_back(who + ": locked, but changed at offset " + hex(*at));
            }
        }
    }

    if (geometry->fis_device < 0) {
        problems.push_back("the geometry names no FIS directory device");
        // Without a FIS device the directory checks cannot run, so only the problems found so far
        // are returned.
        return problems;
    }
    // A missing device file reads as empty. That gives no entries, the "no end" problem, and every
    // device reported as unlisted.
    std::string directory = read_state(device_file(root, geometry->fis_device)).value_or("");
    struct Listed {
        std::string name;
        uint32_t base, size, data_length;
    };
    std::vector<Listed> listed;
    bool ended = false;
    // Only whole entries are parsed; a trailing partial entry is ignored.
    for (size_t at = 0; at + KESTMTD_FIS_ENTRY_SIZE <= directory.size(); at += KESTMTD_FIS_ENTRY_SIZE) {
        const auto *entry = reinterpret_cast<const unsigned char *>(directory.data() + at);
        // The first empty slot ends the directory, and anything after it is ignored.
        if (entry[0] == KESTMTD_FIS_EMPTY_SLOT) {
            ended = true;
            break;
        }
        // The name field may fill all its bytes without a NUL; strnlen stops at the field's end.
        listed.push_back({std::string(reinterpret_cast<const char *>(entry), strnlen(reinterpret_cast<const char *>(entry), KESTMTD_FIS_NAME_SIZE)),
                          load_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE), load_be32(entry + KESTMTD_FIS_OFF_SIZE),
                          load_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH)});
    }
    if (!ended) problems.push_back("the FIS directory on " + device_name(geometry->fis_device) + " has no end");
    for (const DeviceState &d : devices) {
        std::string who = device_name(d.device) + " [" + d.name + "]";
        // Names match case-insensitively. Only the first match is compared below, and duplicates
        // are just counted. Entries that name no device are not reported.
        auto matches = std::count_if(listed.begin(), listed.end(), [&](const Listed &l) { return same_name(l.name, d.name); });
        auto entry = std::find_if(listed.begin(), listed.end(), [&](const Listed &l) { return same_name(l.name, d.name); });
        if (matches == 0) {
            problems.push_back(who + ": not listed in the FIS directory");
            continue;
        }
        if (matches > 1) problems.push_back(who + ": listed " + std::to_string(matches) + " times in the FIS directory");
        if (entry->base != d.offset || entry->size != d.size)
            problems.push_back(who + ": the FIS directory lists " + hex(entry->base) + "+" + hex(entry->size) +
                               ", the partition lies at " + hex(d.offset) + "+" + hex(d.size));
        if (entry->data_length > entry->size)
            problems.push_back(who + ": the FIS data length " + hex(entry->data_length) + " exceeds the size");
    }
    return problems;
}

// ---- Faults --------------------------------------------------------------------

void inject_failure(const std::string &root, int device, const std::string &request, int error,
                    const std::vector<int> &attempts) {
    std::string line = "fail " + device_name(device) + " " + request + " errno " + std::to_string(error);
    if (!attempts.empty()) {
        line += " attempts";
        for (int attempt : attempts) line += " " + std::to_string(attempt);
    }
    // Only appends; nothing here removes faults, but build_flash deletes the whole file.
    append_state(flash_state_path(root, "faults"), line);
}

void inject_corruption(const std::string &root, int device, uint32_t offset, int erases) {
    append_state(flash_state_path(root, "faults"),
                 "corrupt " + device_name(device) + " offset " + hex(offset) + " erases " + std::to_string(erases));
}

void spoil_file(const std::string &path) {
    std::error_code error;
    // Acts only on a regular file, without following symlinks. A missing path or anything else is
    // left untouched.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return;
    // Emptying before the unlink means descriptors already open see zero bytes too.
    fs::resize_file(path, 0, error);
    fs::remove(path, error);
    fs::create_directory(path, error);
}

void inject_unreadable(const std::string &root, const std::string &path) {
    append_state(flash_state_path(root, "faults"), "unreadable " + path);
    apply_unreadable(root);
}

// Replays every "unreadable" line. Paths already spoiled are now directories, which spoil_file
// skips, so repeated runs change nothing.
void apply_unreadable(const std::string &root) {
    auto content = read_state(flash_state_path(root, "faults"));
    if (!content) return;
    std::istringstream in(*content);
    const std::string keyword = "unreadable ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, keyword.size(), keyword) != 0) continue;
        // The fault holds an appliance path, so it is placed under the root's prefix.
        std::string path = prefix(root) + line.substr(keyword.size());
        std::error_code error;
        spoil_file(path);
    }
}

}  // namespace kest::sim
