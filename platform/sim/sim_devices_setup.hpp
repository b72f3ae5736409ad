// Describes simulated devices in one call each: writes the state files the
// simulated kernel answers from (sim_md.cpp, sim_net.cpp) under an appliance
// root. `root` is the appliance root's folder as seen by the caller: "" inside
// the sandbox (where the root is /), or its host path from outside.
#pragma once

#include <net/if.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kest::sim {

struct MdMember {
    std::string name{};              // kernel name, e.g. "sda1": directory dev-sda1
    std::string state = "in_sync";   // the member's "state" file
    std::string slot = "0";          // the member's "slot" file (a number or "none")
};

struct MdArray {
    int number = 0;                  // N of /dev/mdN
    int level = 1;                   // md's level number: -1 linear, 0, 1, 5, 6
    int raid_disks = 2;
    uint64_t array_kib = 0;
    uint64_t device_bytes = 0;       // 0: array_kib * 1024
    uint32_t sync[3] = {0, 0, 0};    // rebuilding, current, total
    std::vector<MdMember> members{};
};

// Writes /sim/md/mdN and replaces the member directories under
// /sim/sys/block/mdN/md/. False when a file cannot be written.
bool setup_md_array(const std::string &root, const MdArray &array);

struct NetInterface {
    std::string name{};                                          // e.g. "eth0"
    unsigned flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
    std::string hwaddr = "00:11:32:00:00:01";
    std::string ipv4{};                                          // empty: none
    int mtu = 1500;
    int speed = 1000;                                            // Mbit/s; 0: no link settings
    std::string duplex = "full";                                 // "full", "half", "unknown"
};

// Writes /sim/net/<name> and lists the interface in /sim/proc/net/dev (after
// those already there, as the kernel lists interfaces in the order they
// appeared). False when a file cannot be written.
bool setup_net_interface(const std::string &root, const NetInterface &interface);

}  // namespace kest::sim
