// The simulated disk-on-chip: state files, builder, audit and faults (the
// rules are in sim_msys.hpp).
#include "platform/sim/sim_msys.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <numeric>
#include <sstream>

#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_state.hpp"

namespace fs = std::filesystem;

namespace kest::sim {

namespace {

std::string prefix(const std::string &root) { return root_prefix(root); }

// Sums the eight unit counts in 64 bits, so counts near UINT32_MAX cannot wrap before they are
// compared with the formatted units.
uint64_t total_units(const MSysChip &chip) {
    return std::accumulate(chip.units.begin(), chip.units.end(), uint64_t{0});
}

}  // namespace

// With an empty name this yields the sim/msys directory itself, which the builder and the fault
// injectors create or remove.
std::string msys_state_path(const std::string &root, const std::string &name) {
    return prefix(root) + "/sim/msys/" + name;
}

// ---- State -------------------------------------------------------------------

std::optional<MSysChip> read_msys(const std::string &root) {
    // A missing chip file gives no chip; so does any word after the key that is not a 32-bit
    // number, even on a line whose key is not recognised.
    auto content = read_state(msys_state_path(root, "chip"));
    if (!content) return std::nullopt;
    MSysChip chip;
    bool capacity = false, unit_size = false, formatted = false, partitions = false;
    std::istringstream in(*content);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words_in(line);
        std::vector<std::string> words;
        for (std::string word; words_in >> word;) words.push_back(word);
        // Blank lines and lines whose first word starts with '#' are skipped; words is not empty
        // here, so words[0][0] exists.
        if (words.empty() || words[0][0] == '#') continue;
        std::vector<uint32_t> values;
        for (size_t i = 1; i < words.size(); ++i) {
            auto value = parse_u32(words[i]);
            if (!value) return std::nullopt;
            values.push_back(*value);
        }
        if (words[0] == "partitions") {
            // The partitions line must list exactly eight counts, one per device from mtd0 to
            // mtd7.
            if (values.size() != chip.units.size()) return std::nullopt;
            std::copy(values.begin(), values.end(), chip.units.begin());
            partitions = true;
            continue;
        }
        if (values.size() != 1) return std::nullopt;
        // Each comma expression stores the value and marks the key as seen; a key given twice
        // keeps its last value, and an unknown key with one value is ignored.
        if (words[0] == "capacity") chip.capacity = values[0], capacity = true;
        else if (words[0] == "unitsize") chip.unit_size = values[0], unit_size = true;
        else if (words[0] == "formatted") chip.formatted = values[0], formatted = true;
    }
    // All four keys are required, and a unit size of 0 is refused because sizes are computed as
    // units times unit size.
    if (!capacity || !unit_size || !formatted || !partitions || chip.unit_size == 0) return std::nullopt;
    return chip;
}

bool write_msys(const std::string &root, const MSysChip &chip) {
    std::error_code ignored;
    fs::create_directories(msys_state_path(root, ""), ignored);
    // Writes the keys in a form read_msys accepts, with the eight partition counts on one line.
    std::string text = "capacity " + std::to_string(chip.capacity) + "\nunitsize " + std::to_string(chip.unit_size) +
                       "\nformatted " + std::to_string(chip.formatted) + "\npartitions";
    for (uint32_t units : chip.units) text += " " + std::to_string(units);
    return write_state(msys_state_path(root, "chip"), text + "\n");
}

std::vector<std::string> msys_requests(const std::string &root) {
    // A request cut short by a killed caller is applied and logged first, so its line appears in
    // what is returned.
    finish_pending_msys_request(root);
    return state_lines(msys_state_path(root, "requests.log"));
}

// ---- Builder -------------------------------------------------------------------

std::string msys_partition_bytes(const MSysPartition &partition, uint32_t unit_size) {
    // Computed in 64 bits; for example, 96 units of 16384 bytes make 1572864 bytes, and the data
    // length is clipped to that size before the narrowing cast.
    const uint64_t size = uint64_t{partition.units} * unit_size;
    std::string bytes = pattern_bytes(partition.name, static_cast<uint32_t>(std::min<uint64_t>(partition.data_length, size)));
    // The data length is read back as the end of the last byte that is not
    // erased: the contents must not end in 0xFF.
    if (!bytes.empty() && bytes.back() == '\xFF') bytes.back() = '\x5A';
    // Pads with erased bytes up to the partition's full size, so the device file matches the
    // partition's length.
    bytes.append(static_cast<size_t>(size - bytes.size()), '\xFF');
    return bytes;
}

std::vector<std::string> build_msys(const std::string &root, const MSysLayout &layout) {
    std::vector<std::string> problems;
    // Every check runs before anything on disk is touched, so a bad description leaves the
    // existing state as it was and lists every problem at once.
    if (layout.unit_size == 0) problems.push_back("the unit size is 0");
    if (layout.capacity == 0) problems.push_back("the chip holds no unit");
    if (layout.partitions.size() != kMSysDevices) problems.push_back("a disk-on-chip has exactly 8 partitions");
    uint64_t units = 0;
    for (const MSysPartition &p : layout.partitions) {
        units += p.units;
        // The product is taken in 64 bits, so a large unit count times the unit size cannot wrap
        // and slip past the check.
        if (uint64_t{p.data_length} > uint64_t{p.units} * layout.unit_size)
            problems.push_back("partition [" + p.name + "]: the data length exceeds the size");
    }
    if (units > layout.capacity) problems.push_back("the partitions hold more units than the chip");
    if (!problems.empty()) return problems;

    std::error_code ignored;
    // Removes the earlier chip state along with its requests.log, faults and pending record, so
    // the new chip starts with no history.
    fs::remove_all(prefix(root) + "/sim/flash", ignored);  // one appliance, one kind of flash
    fs::remove_all(msys_state_path(root, ""), ignored);
    fs::create_directories(msys_state_path(root, ""), ignored);
    fs::create_directories(prefix(root) + "/sim/kernel", ignored);
    fs::create_directories(prefix(root) + "/dev", ignored);
    if (!write_state(prefix(root) + "/sim/kernel/flash_type", "disk-on-chip\n"))
        problems.push_back("cannot write the flash type");

    // The chip starts fully formatted (formatted equals capacity); the partition units are filled
    // in on the next line.
    MSysChip chip{layout.capacity, layout.unit_size, layout.capacity, {}};
    for (size_t i = 0; i < layout.partitions.size(); ++i) chip.units[i] = layout.partitions[i].units;
    if (!write_msys(root, chip)) problems.push_back("cannot write the chip state");
    // A failed device write is recorded, but the remaining devices are still written.
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        if (!write_in_place(device_file(root, static_cast<int>(i)),
                         msys_partition_bytes(layout.partitions[i], layout.unit_size)))
            problems.push_back("cannot write the bytes of mtd" + std::to_string(i));
    }
    return problems;
}

// ---- Audit ---------------------------------------------------------------------

std::vector<std::string> audit_msys(const std::string &root) {
    // A pending request is finished first, so a half-done format or partition is not reported as a
    // mismatch.
    finish_pending_msys_request(root);
    auto chip = read_msys(root);
    if (!chip) return {"the disk-on-chip state is missing or unreadable"};
    std::vector<std::string> problems;
    if (chip->formatted > chip->capacity)
        problems.push_back("formatted with " + std::to_string(chip->formatted) + " units, the chip holds " +
                           std::to_string(chip->capacity));
    // Formatted units are checked against the capacity, and partition units against the formatted
    // units, in two separate steps.
    if (total_units(*chip) > chip->formatted)
        problems.push_back("the partitions hold " + std::to_string(total_units(*chip)) + " units, " +
                           std::to_string(chip->formatted) + " are formatted");
    for (int device = 0; device < kMSysDevices; ++device) {
        uint64_t size = uint64_t{chip->units[static_cast<size_t>(device)]} * chip->unit_size;
        struct stat status;
        if (::stat(device_file(root, device).c_str(), &status) != 0) {
            problems.push_back("mtd" + std::to_string(device) + ": the device file is missing");
        } else if (static_cast<uint64_t>(status.st_size) > size) {
            problems.push_back("mtd" + std::to_string(device) + ": " + std::to_string(status.st_size) +
                               " bytes written to a partition of " + std::to_string(size) +
                               " (the chip refuses the excess with ENOSPC)");
        }
    }
    return problems;
}

// ---- Faults --------------------------------------------------------------------

void inject_msys_failure(const std::string &root, const std::string &request, int error,
                         const std::vector<int> &attempts) {
    std::string line = "fail " + request + " errno " + std::to_string(error);
    // For example, error 22 with attempts {1, 3} on "format" appends "fail format errno 22
    // attempts 1 3". Rules accumulate, and the first matching rule decides.
    if (!attempts.empty()) {
        line += " attempts";
        for (int attempt : attempts) line += " " + std::to_string(attempt);
    }
    std::error_code ignored;
    fs::create_directories(msys_state_path(root, ""), ignored);
    append_state(msys_state_path(root, "faults"), line);
}

void inject_msys_unreadable_after(const std::string &root, const std::string &request, const std::string &path) {
    std::error_code ignored;
    fs::create_directories(msys_state_path(root, ""), ignored);
    // The path is kept verbatim between "unreadable " and " after ", and the matcher compares that
    // head and tail rather than splitting words, so the path may contain spaces.
    append_state(msys_state_path(root, "faults"), "unreadable " + path + " after " + request);
}

}  // namespace kest::sim
