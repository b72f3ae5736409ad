/*
 * Writes the state files that describe a simulated md array and a simulated network interface
 * under an appliance root. Each setup function formats "key value" lines into one state file and
 * writes it with write_state, after creating the parent directories. setup_md_array also rebuilds
 * one directory per member. setup_net_interface also appends the interface to a
 * /proc/net/dev-style list, creating that list with its two-line header when it is missing.
 */
#include "platform/sim/sim_devices_setup.hpp"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/sim/sim_state.hpp"

namespace fs = std::filesystem;

namespace kest::sim {

namespace {

// Directory errors are ignored here; a missing directory shows up as write_state failing.
bool write_file(const fs::path &path, const std::string &content) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return write_state(path.string(), content);
}

// For example, the default flags IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST give
// "0x1043".
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

constexpr const char *kProcNetDevHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n";

// Adds the interface to the kernel's interface list unless it is there.
bool list_interface(const fs::path &proc_net_dev, const std::string &name) {
    // A missing list starts as the bare header, so the first interface becomes its first line.
    std::string content = read_state(proc_net_dev.string()).value_or(kProcNetDevHeader);
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        size_t begin = line.find_first_not_of(" \t");
        // Leading blanks are skipped and the name is matched with its colon, so "eth0" does not
        // match a line for "eth01".
        if (begin != std::string::npos && line.compare(begin, name.size() + 1, name + ":") == 0) return true;
    }
    char line[256];
    // The name is right-aligned in six columns before the colon, and every counter is written as
    // zero.
    std::snprintf(line, sizeof line, "%6s:%8d %7d %4d %4d %4d %5d %10d %9d %8d %7d %4d %4d %4d %5d %7d %10d\n",
                  name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return write_file(proc_net_dev, content + line);
}

}  // namespace

bool setup_md_array(const std::string &root, const MdArray &array) {
    fs::path sim = fs::path(root + kStateDir);
    std::string name = "md" + std::to_string(array.number);
    std::ostringstream state;
    state << "level " << array.level << "\n"
          << "raid_disks " << array.raid_disks << "\n"
          << "array_kib " << array.array_kib << "\n"
          << "device_bytes " << (array.device_bytes ? array.device_bytes : array.array_kib * 1024) << "\n"
          << "sync " << array.sync[0] << " " << array.sync[1] << " " << array.sync[2] << "\n";
    if (!write_file(sim / "md" / name, state.str())) return false;

    fs::path members = sim / "sys/block" / name / "md";
    std::error_code ignored;
    // Removed first, so members written by an earlier call for this array do not remain.
    fs::remove_all(members, ignored);
    fs::create_directories(members, ignored);
    for (const MdMember &member : array.members) {
        fs::path dir = members / ("dev-" + member.name);
        if (!write_file(dir / "state", member.state + "\n") || !write_file(dir / "slot", member.slot + "\n"))
            return false;
    }
    return true;
}

bool setup_net_interface(const std::string &root, const NetInterface &interface) {
    fs::path sim = fs::path(root + kStateDir);
    std::ostringstream state;
    state << "flags " << hex(interface.flags) << "\n"
          << "hwaddr " << interface.hwaddr << "\n";
    if (!interface.ipv4.empty()) state << "ipv4 " << interface.ipv4 << "\n";
    state << "mtu " << interface.mtu << "\n";
    // With speed 0 the line is left out, as are the duplex settings' speed for an interface
    // without link settings; ipv4 is likewise omitted when empty.
    if (interface.speed != 0) state << "speed " << interface.speed << "\n";
    state << "duplex " << interface.duplex << "\n";
    return write_file(sim / "net" / interface.name, state.str()) &&
           list_interface(sim / "proc/net/dev", interface.name);
}

}  // namespace kest::sim
