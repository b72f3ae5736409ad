// The simulated kernel's disk-on-chip requests on /dev/mtd0: query, format
// and partition, answered from the chip state under /sim/msys (rules in
// sim_msys.hpp).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <sstream>

#include <unistd.h>

#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_cut.hpp"
#include "platform/sim/sim_msys.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/mtd/msys_requests.hpp"

namespace fs = std::filesystem;

namespace kest::sim {

namespace {

const std::string kRoot;  // the kernel sees the appliance root as "/"

const char *request_name(unsigned long request) {
    if (request == mtd::kMSysQuery) return "query";
    if (request == mtd::kMSysFormat) return "format";
    if (request == mtd::kMSysPartition) return "partition";
    return nullptr;
}

std::vector<std::vector<std::string>> fault_rules() { return state_rules(msys_state_path(kRoot, "faults")); }

// The errno of an injected failure for this attempt of `request`, or 0.
int injected_failure(const std::string &request) {
    int attempt = 1;
    for (const std::string &line : msys_requests(kRoot))
        if (line.compare(0, request.size() + 1, request + " ") == 0) ++attempt;
    for (const auto &rule : fault_rules()) {
        // fail <request> errno <N> [attempts <k>...]
        if (rule.size() < 4 || rule[0] != "fail" || rule[1] != request || rule[2] != "errno") continue;
        bool applies = rule.size() == 4;
        for (size_t i = 5; i < rule.size() && rule[4] == "attempts"; ++i)
            if (std::atoi(rule[i].c_str()) == attempt) applies = true;
        if (applies) return std::atoi(rule[3].c_str());
    }
    return 0;
}

// Spoils the files named by "unreadable <path> after <request>" once such a
// request was carried out (see spoil_file).
void spoil_after(const std::string &request) {
    auto content = read_state(msys_state_path(kRoot, "faults"));
    if (!content) return;
    const std::string head = "unreadable ", tail = " after " + request;
    std::istringstream in(*content);
    for (std::string line; std::getline(in, line);) {
        if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string path = line.substr(head.size(), line.size() - head.size() - tail.size());
        std::error_code error;
        spoil_file(path);
    }
}

// Bytes up to the last one that is not erased.
uint32_t data_length(int device, uint32_t size) {
    std::string bytes = read_state(device_file(kRoot, device)).value_or("");
    size_t end = bytes.find_last_not_of('\xFF');
    uint64_t length = end == std::string::npos ? 0 : end + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(length, size));
}

// ---- Requests in flight ----------------------------------------------------
//
// As on the flash (sim_mtd.cpp): a format or partition request changes every
// device file and the chip state, so it records itself in sim/msys/pending
// first, "<bytes of requests.log before> <log line>|<request> <units...>",
// and whoever comes next finishes a request whose caller was killed.

std::string pending_path(const std::string &root) { return msys_state_path(root, "pending"); }

// Sets the chip's formatted units (format) or its partitions' units
// (partition), the devices' files following: format empties every device, a
// new partition table erases every partition to its new size.
bool apply_request(const std::string &root, const std::string &request, const std::vector<uint32_t> &units) {
    auto chip = read_msys(root);
    if (!chip || units.empty()) return false;
    if (request == "format") {
        chip->formatted = units[0];
        chip->units.fill(0);
    } else if (units.size() == mtd::kMSysPartitions) {
        std::copy(units.begin(), units.end(), chip->units.begin());
    } else {
        return false;
    }
    for (int device = 0; device < kMSysDevices; ++device) {
        const uint64_t length = uint64_t{chip->units[static_cast<size_t>(device)]} * chip->unit_size;
        if (!write_in_place(device_file(root, device), std::string(static_cast<size_t>(length), '\xFF')))
            return false;
    }
    return write_msys(root, *chip);
}

int carry_out(const std::string &line, const std::string &request, const std::vector<uint32_t> &units) {
    std::string words = request;
    for (uint32_t count : units) words += " " + std::to_string(count);
    const long long logged = state_size(msys_state_path(kRoot, "requests.log"));
    if (!write_state(pending_path(kRoot), std::to_string(logged) + " " + line + "|" + words + "\n")) return fail(EIO);
    return apply_request(kRoot, request, units) ? 0 : fail(EIO);
}

int query(const MSysChip &chip, void *argument) {
    mtd::MSysPartitionInfo layout[mtd::kMSysPartitions];
    for (int device = 0; device < mtd::kMSysPartitions; ++device) {
        uint64_t size = uint64_t{chip.units[static_cast<size_t>(device)]} * chip.unit_size;
        if (size > UINT32_MAX) return fail(EOVERFLOW);
        layout[device] = {static_cast<uint32_t>(size), data_length(device, static_cast<uint32_t>(size))};
    }
    std::memcpy(argument, layout, sizeof layout);
    return 0;
}

int format(const MSysChip &chip, const std::string &line, uint32_t units) {
    if (units == 0 || units > chip.capacity) return fail(EINVAL);
    return carry_out(line, "format", {units});
}

int partition(const MSysChip &chip, const std::string &line, const uint32_t (&units)[mtd::kMSysPartitions]) {
    uint64_t total = std::accumulate(std::begin(units), std::end(units), uint64_t{0});
    if (chip.formatted == 0 || total > chip.formatted) return fail(EINVAL);
    return carry_out(line, "partition", std::vector<uint32_t>(std::begin(units), std::end(units)));
}

int handle(int fd, unsigned long request, void *argument) {
    const std::string name = request_name(request);
    std::string line = name;
    uint32_t units[mtd::kMSysPartitions] = {};
    if (request == mtd::kMSysFormat) {
        line += " " + std::to_string(reinterpret_cast<uintptr_t>(argument));
    } else if (request == mtd::kMSysPartition) {
        std::memcpy(units, argument, sizeof units);
        for (uint32_t count : units) line += " " + std::to_string(count);
    }

    finish_pending_msys_request(kRoot);
    cut_before_request();
    auto chip = read_msys(kRoot);
    int result;
    if (!chip) {
        result = fail(ENODEV);
    } else if (int injected = injected_failure(name)) {
        result = fail(injected);
    } else if (request != mtd::kMSysQuery && opened_read_only(fd)) {
        result = fail(EPERM);
    } else if (request == mtd::kMSysQuery) {
        result = query(*chip, argument);
    } else if (request == mtd::kMSysFormat) {
        uintptr_t value = reinterpret_cast<uintptr_t>(argument);
        result = value > UINT32_MAX ? fail(EINVAL) : format(*chip, line, static_cast<uint32_t>(value));
    } else {
        result = partition(*chip, line, units);
    }
    int error = errno;
    append_state(msys_state_path(kRoot, "requests.log"),
                 line + (result == 0 ? " ok" : " errno " + std::to_string(error)));
    ::unlink(pending_path(kRoot).c_str());
    if (result == 0) spoil_after(name);
    errno = error;
    return result;
}

}  // namespace

void finish_pending_msys_request(const std::string &root) {
    auto record = read_state(pending_path(root));
    if (!record) return;
    const size_t space = record->find(' '), bar = record->rfind('|');
    if (space != std::string::npos && bar != std::string::npos && space < bar) {
        std::istringstream words(record->substr(bar + 1));
        std::string request;
        words >> request;
        std::vector<uint32_t> units;
        for (uint32_t count = 0; words >> count;) units.push_back(count);
        const std::string line = record->substr(space + 1, bar - space - 1);
        const bool done = apply_request(root, request, units);
        append_state_once(msys_state_path(root, "requests.log"), std::strtoll(record->c_str(), nullptr, 10),
                          line + (done ? " ok" : " errno " + std::to_string(EIO)));
    }
    ::unlink(pending_path(root).c_str());
}

bool is_msys_request(const std::string &device, unsigned long request) {
    if (device != mtd::kMSysControlDevice || !request_name(request)) return false;
    try {
        auto words = state_words(std::string(kStateDir) + "/kernel/flash_type");
        return !words.empty() && words[0] == "disk-on-chip";
    } catch (...) {
        return false;
    }
}

int msys_request(int fd, unsigned long request, void *argument) {
    // Reached from the library's C functions: nothing may escape.
    try {
        return handle(fd, request, argument);
    } catch (...) {
        errno = EIO;
        return -1;
    }
}

}  // namespace kest::sim
