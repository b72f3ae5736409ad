// Simulated MTD flash devices: the standard MTD requests and the appliance
// kernel's placement and FIS entry update, answered from the flash state
// under /sim/flash (format, lock and fault rules: sim_flash.hpp).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/sim/sim_corruption.hpp"
#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_cut.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/mtd/mtd_requests.hpp"
#include "sdk/support/byte_order.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/raii.hpp"

namespace kest::sim {

namespace {

const std::string kRoot;  // the kernel sees the appliance root as "/"

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

const char *request_name(unsigned long request) {
    if (request == mtd::kGetInfo) return "info";
    if (request == mtd::kErase) return "erase";
    if (request == mtd::kLock) return "lock";
    if (request == mtd::kUnlock) return "unlock";
    if (request == mtd::kSetPartition) return "place";
    if (request == mtd::kSetFisEntry) return "fis";
    return nullptr;
}

// The faults file's words, line by line.
std::vector<std::vector<std::string>> fault_rules() { return state_rules(flash_state_path(kRoot, "faults")); }

// How many logged requests of this kind on this device, counting only the
// successful ones when asked.
int logged(const std::string &device, const std::string &request, bool successful_only) {
    int count = 0;
    std::string head = device + " " + request + " ";
    // Not flash_requests(): that would finish the request this one is.
    for (const std::string &line : state_lines(flash_state_path(kRoot, "requests.log"))) {
        if (line.compare(0, head.size(), head) != 0) continue;
        if (successful_only && line.size() >= 3 && line.compare(line.size() - 3, 3, " ok") != 0) continue;
        ++count;
    }
    return count;
}

// The errno of an injected failure for this attempt, or 0.
int injected_failure(const std::string &device, const std::string &request) {
    int attempt = logged(device, request, false) + 1;
    for (const auto &rule : fault_rules()) {
        // fail <device> <request> errno <N> [attempts <k>...]
        if (rule.size() < 5 || rule[0] != "fail" || rule[1] != device || rule[2] != request || rule[3] != "errno")
            continue;
        bool applies = rule.size() == 5;
        for (size_t i = 6; i < rule.size() && rule[5] == "attempts"; ++i)
            if (std::atoi(rule[i].c_str()) == attempt) applies = true;
        if (applies) return std::atoi(rule[4].c_str());
    }
    return 0;
}

// Arms or cancels the read-back corruption after the device's `erases`-th
// successful erase.
void after_erase(int number, const std::string &device, const std::string &path, int erases) {
    disarm_corruption(number);
    for (const auto &rule : fault_rules()) {
        // corrupt <device> offset <offset> erases <n>
        if (rule.size() != 6 || rule[0] != "corrupt" || rule[1] != device || rule[2] != "offset" || rule[4] != "erases")
            continue;
        if (erases <= std::atoi(rule[5].c_str()))
            arm_corruption(number, path, static_cast<uint32_t>(std::strtoul(rule[3].c_str(), nullptr, 0)),
                           flash_state_path(kRoot, "faults"));
    }
}

bool aligned_inside(uint64_t start, uint64_t length, uint64_t size, uint32_t block) {
    return length > 0 && start % block == 0 && length % block == 0 && start + length <= size;
}

bool pwrite_all(int fd, const std::string &bytes, off_t at) { return kest::pwrite_full(fd, bytes.data(), bytes.size(), at); }

// Sets `length` bytes from `at` to 0xFF, as an erased flash reads. One small
// block of 0xFF is written over and over: a partition-sized buffer would cost
// more to build than the write itself.
bool fill_erased(int fd, uint64_t length, off_t at) {
    static const std::string block(256 * 1024, '\xFF');
    for (uint64_t done = 0; done < length;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
        if (!kest::pwrite_full(fd, block.data(), piece, at + static_cast<off_t>(done))) return false;
        done += piece;
    }
    return true;
}

// Sets the length of a device file or its locked copy, new bytes reading 0xFF.
bool resize_file(const std::string &path, uint32_t size) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    if (static_cast<uint64_t>(status.st_size) > size) return ::truncate(path.c_str(), size) == 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = fill_erased(fd, size - static_cast<uint64_t>(status.st_size), status.st_size);
    return ::close(fd) == 0 && written;
}

// Writes bytes at an offset of a file given by path.
bool patch_file(const std::string &path, const std::string &bytes, off_t at) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = pwrite_all(fd, bytes, at);
    return ::close(fd) == 0 && written;
}

struct Request {
    int number;          // N of /dev/mtdN
    std::string device;  // "mtdN"
    std::string path;    // "/dev/mtdN"
    int fd;
    void *argument;
    FlashGeometry geometry;
    DeviceState state;
    std::string log;     // the request's arguments, for requests.log
    std::string name;    // the request's name in requests.log
};

// ---- Requests in flight ----------------------------------------------------
//
// A real MTD request is never left half done by its caller's death: SIGKILL
// is delivered on the way back from the kernel. The simulation changes
// several files for one request (device bytes, locked copy, state file,
// request log), so a request records its effect in sim/flash/pending before
// it changes any of them and removes the record once the request is logged.
// Whoever finds the record next (the next request, the audit, a reader of
// the request log) carries the effect out again and logs the request: every
// effect can be repeated without harm. One line:
//   <bytes of requests.log before> <log line>|<device number> <effect words>
// with the effects
//   erase <start> <length>      the range reads 0xFF
//   lock                        the locked copy is taken, the state locked
//   unlock                      the locked copy is gone, the state unlocked
//   place <offset> <size>       the device and its locked copy cut or grown
//   fis <at> <hex bytes>        the bytes written at <at>, and into the copy

std::string pending_path(const std::string &root) { return flash_state_path(root, "pending"); }

std::string to_hex_bytes(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string from_hex_bytes(const std::string &text) {
    std::string bytes;
    for (size_t at = 0; at + 1 < text.size(); at += 2)
        bytes += static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16));
    return bytes;
}

// Carries out one effect on the device `number` of the appliance at `root`.
// `fd` is the caller's descriptor of the device, or -1 to open it.
bool apply_effect(const std::string &root, int number, int fd, const std::vector<std::string> &effect) {
    auto state = read_device(root, number);
    if (!state || effect.empty()) return false;
    const std::string device = "mtd" + std::to_string(number);
    const std::string path = device_file(root, number);
    const std::string copy = flash_state_path(root, device + ".locked");
    auto u32 = [&](size_t index) { return index < effect.size() ? parse_u32(effect[index]).value_or(0) : 0; };
    const std::string &kind = effect[0];
    if (kind == "erase") {
        kest::UniqueFd own;
        if (fd < 0) {
            own.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            fd = own.get();
        }
        return fd >= 0 && fill_erased(fd, u32(2), static_cast<off_t>(u32(1)));
    }
    if (kind == "lock") {
        if (!state->locked) {
            auto bytes = read_state(path);
            if (!bytes || !write_state(copy, *bytes)) return false;
        }
        state->locked = true;
        return write_device(root, *state);
    }
    if (kind == "unlock") {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
        state->locked = false;
        return write_device(root, *state);
    }
    if (kind == "place") {
        if (!resize_file(path, u32(2))) return false;
        if (state->locked && !resize_file(copy, u32(2))) return false;
        state->offset = u32(1);
        state->size = u32(2);
        return write_device(root, *state);
    }
    if (kind == "fis" && effect.size() == 3) {
        const std::string bytes = from_hex_bytes(effect[2]);
        const off_t at = static_cast<off_t>(u32(1));
        if (fd >= 0 ? !pwrite_all(fd, bytes, at) : !patch_file(path, bytes, at)) return false;
        return !state->locked || patch_file(copy, bytes, at);
    }
    return false;
}

}  // namespace

void finish_pending_request(const std::string &root) {
    auto record = read_state(pending_path(root));
    if (!record) return;
    // "<log size> <log line>|<device> <effect...>"
    const size_t space = record->find(' '), bar = record->rfind('|');
    if (space != std::string::npos && bar != std::string::npos && space < bar) {
        std::istringstream words(record->substr(bar + 1));
        int number = -1;
        std::vector<std::string> effect;
        words >> number;
        for (std::string word; words >> word;) effect.push_back(word);
        const long long size = std::strtoll(record->c_str(), nullptr, 10);
        const std::string line = record->substr(space + 1, bar - space - 1);
        const bool done = number >= 0 && apply_effect(root, number, -1, effect);
        append_state_once(flash_state_path(root, "requests.log"), size,
                          done ? line + " ok" : line + " errno " + std::to_string(EIO));
    }
    ::unlink(pending_path(root).c_str());
}

namespace {

// Carries out the request's effect with the record of it in place: a kill
// anywhere in between leaves the record for the next one to finish.
int carry_out(Request &r, const std::vector<std::string> &effect) {
    std::string words = std::to_string(r.number);
    for (const std::string &word : effect) words += " " + word;
    const std::string line = r.device + " " + r.name + (r.log.empty() ? "" : " " + r.log);
    if (!write_state(pending_path(kRoot), std::to_string(state_size(flash_state_path(kRoot, "requests.log"))) + " " + line + "|" + words + "\n"))
        return fail(EIO);
    return apply_effect(kRoot, r.number, r.fd, effect) ? 0 : fail(EIO);
}

int get_info(Request &r) {
    mtd_info_user info{};
    info.type = MTD_NORFLASH;
    info.flags = MTD_CAP_NORFLASH;
    info.size = r.state.size;
    info.erasesize = r.geometry.erase_size;
    info.writesize = 1;
    std::memcpy(r.argument, &info, sizeof info);
    return 0;
}

int erase(Request &r) {
    erase_info_user region;
    std::memcpy(&region, r.argument, sizeof region);
    r.log = hex(region.start) + " " + hex(region.length);
    if (!aligned_inside(region.start, region.length, r.state.size, r.geometry.erase_size)) return fail(EINVAL);
    if (r.state.locked) return fail(EROFS);
    if (carry_out(r, {"erase", hex(region.start), hex(region.length)}) != 0) return -1;
    after_erase(r.number, r.device, r.path, logged(r.device, "erase", true) + 1);
    return 0;
}

int lock(Request &r, bool locking) {
    erase_info_user region;
    std::memcpy(&region, r.argument, sizeof region);
    r.log = hex(region.start) + " " + hex(region.length);
    // One lock state per device: only whole partitions are locked or unlocked.
    if (region.start != 0 || region.length != r.state.size) return fail(EINVAL);
    // Locking takes a copy of the bytes the partition must keep while locked.
    return carry_out(r, {locking ? "lock" : "unlock"});
}

int place(Request &r) {
    mtd::Placement placement;
    std::memcpy(&placement, r.argument, sizeof placement);
    r.log = hex(placement.offset) + " " + hex(placement.size);
    uint64_t base = r.geometry.base;
    if (placement.offset < base ||
        !aligned_inside(placement.offset - base, placement.size, r.geometry.size, r.geometry.erase_size))
        return fail(EINVAL);
    return carry_out(r, {"place", hex(placement.offset), hex(placement.size)});
}

int update_fis_entry(Request &r) {
    KESTFISENTRY record;
    std::memcpy(&record, r.argument, sizeof record);
    std::string name(record.szName, strnlen(record.szName, sizeof record.szName));
    r.log = "[" + name + "] " + hex(record.ulFlashBase) + " " + hex(record.ulSize) + " " + hex(record.ulDataLength);
    // The directory lives on one device; the request on another is a mistake.
    if (r.geometry.fis_device >= 0 && r.geometry.fis_device != r.number) return fail(EINVAL);
    auto directory = read_state(r.path);
    if (!directory) return fail(EIO);
    for (size_t at = 0; at + KESTMTD_FIS_ENTRY_SIZE <= directory->size(); at += KESTMTD_FIS_ENTRY_SIZE) {
        const char *entry = directory->data() + at;
        if (static_cast<unsigned char>(entry[0]) == KESTMTD_FIS_EMPTY_SLOT) break;
        std::string listed(entry, strnlen(entry, KESTMTD_FIS_NAME_SIZE));
        if (name.empty() || ::strcasecmp(listed.c_str(), name.c_str()) != 0) continue;
        // Flash base, memory base, size, entry point, data length: only the
        // first, third and fifth change.
        unsigned char fields[KESTMTD_FIS_OFF_DATA_LENGTH + 4 - KESTMTD_FIS_OFF_FLASH_BASE];
        std::memcpy(fields, entry + KESTMTD_FIS_OFF_FLASH_BASE, sizeof fields);
        store_be32(fields, record.ulFlashBase);
        store_be32(fields + (KESTMTD_FIS_OFF_SIZE - KESTMTD_FIS_OFF_FLASH_BASE), record.ulSize);
        store_be32(fields + (KESTMTD_FIS_OFF_DATA_LENGTH - KESTMTD_FIS_OFF_FLASH_BASE), record.ulDataLength);
        std::string bytes(reinterpret_cast<const char *>(fields), sizeof fields);
        return carry_out(r, {"fis", hex(static_cast<uint32_t>(at + KESTMTD_FIS_OFF_FLASH_BASE)), to_hex_bytes(bytes)});
    }
    return fail(ENOENT);
}

int handle(const std::string &path, int fd, unsigned long request, void *argument) {
    int number = -1;
    if (std::sscanf(path.c_str(), "/dev/mtd%d", &number) != 1 || number < 0 ||
        path != "/dev/mtd" + std::to_string(number))
        return fail(ENODEV);
    apply_unreadable(kRoot);
    finish_pending_request(kRoot);
    cut_before_request();

    const char *name = request_name(request);
    Request r{number, "mtd" + std::to_string(number), path, fd, argument, {}, {}, {}, name ? name : ""};
    if (!name) {
        append_state(flash_state_path(kRoot, "requests.log"), r.device + " request " + hex(static_cast<uint32_t>(request)) + " errno " + std::to_string(ENOTTY));
        return fail(ENOTTY);
    }
    auto geometry = read_geometry(kRoot);
    auto state = read_device(kRoot, number);
    int result;
    if (!geometry || !state || geometry->erase_size == 0) {
        result = fail(ENODEV);
    } else if (int injected = injected_failure(r.device, name)) {
        result = fail(injected);
    } else if (request != mtd::kGetInfo && opened_read_only(fd)) {
        result = fail(EPERM);
    } else {
        r.geometry = *geometry;
        r.state = *state;
        if (request == mtd::kGetInfo) result = get_info(r);
        else if (request == mtd::kErase) result = erase(r);
        else if (request == mtd::kLock) result = lock(r, true);
        else if (request == mtd::kUnlock) result = lock(r, false);
        else if (request == mtd::kSetPartition) result = place(r);
        else result = update_fis_entry(r);
    }
    int error = errno;
    std::string line = r.device + " " + name + (r.log.empty() ? "" : " " + r.log);
    line += result == 0 ? " ok" : " errno " + std::to_string(error);
    append_state(flash_state_path(kRoot, "requests.log"), line);
    ::unlink(pending_path(kRoot).c_str());
    errno = error;
    return result;
}

}  // namespace

int mtd_request(const std::string &device, int fd, unsigned long request, void *argument) {
    // A disk-on-chip answers its own requests (sim_msys.hpp).
    if (is_msys_request(device, request)) return msys_request(fd, request, argument);
    // Reached from the library's C functions: nothing may escape.
    try {
        return handle(device, fd, request, argument);
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

}  // namespace kest::sim
