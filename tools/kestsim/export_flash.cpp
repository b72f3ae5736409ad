/*
 * Builds one byte image of the whole simulated FIS flash and writes it to `file`. It first calls
 * sim::finish_pending_request, then reads the geometry and fills a buffer of the flash's size with
 * 0xFF. Each device file is copied in at its offset from the flash base once it lies inside the
 * flash, reads in full and matches its recorded size. Erase-block flags catch partitions that
 * share a block. Any problem stops the write, so the file is written only when every partition
 * passed.
 */
#include "tools/kestsim/export_flash.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::kestsim {

std::vector<std::string> export_flash(const std::string &root, const std::string &file) {
    sim::finish_pending_request(root);
    const auto geometry = sim::read_geometry(root);
    if (!geometry || geometry->size == 0) return {"the appliance has no simulated FIS flash"};
    std::string image(geometry->size, '\xFF');
    // One flag per erase block, e.g. size 0x400000 with erase blocks of 0x20000 gives 32 flags;
    // the max keeps a zero erase size from dividing by zero here.
    std::vector<bool> taken(geometry->size / std::max<uint32_t>(geometry->erase_size, 1), false);
    std::vector<std::string> problems;
    for (const sim::DeviceState &device : sim::read_devices(root)) {
        const std::string label = "mtd" + std::to_string(device.device) + " [" + device.name + "]";
        // The offset < base test comes before any use of start, since the unsigned subtraction
        // would wrap; 64 bits keep start + size from overflowing.
        const uint64_t start = uint64_t{device.offset} - geometry->base;
        if (device.offset < geometry->base || start + device.size > geometry->size) {
            problems.push_back(label + " lies outside the flash");
            continue;
        }
        std::ifstream in(sim::device_file(root, device.device), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reading to the end sets eof, which is accepted; a file that never opened leaves the
        // stream failed without eof.
        if (!in.good() && !in.eof()) {
            problems.push_back(label + ": its device file cannot be read");
            continue;
        }
        if (bytes.size() != device.size) {
            problems.push_back(label + ": its device file holds " + std::to_string(bytes.size()) + " bytes, not " +
                               std::to_string(device.size));
            continue;
        }
        // Overlaps are told by erase block: partitions lie on block boundaries.
        for (uint64_t block = start / geometry->erase_size; block < (start + device.size) / geometry->erase_size;
             ++block) {
            if (taken[block]) {
                problems.push_back(label + " overlaps another partition");
                break;
            }
            taken[block] = true;
        }
        image.replace(start, bytes.size(), bytes);
    }
    if (!problems.empty()) return problems;
    if (!sim::write_state(file, image)) return {"cannot write " + file};
    return {};
}

}  // namespace kest::kestsim
