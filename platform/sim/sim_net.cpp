// Simulated network interface requests on datagram sockets.
//
// State of an interface: /sim/net/<name>, "key value..." lines (see
// sim_fields.hpp):
//   flags    the interface flags, e.g. 0x1043 (up, broadcast, running, multicast)
//   hwaddr   hardware address, "00:11:32:0a:0b:0c" (default all zero)
//   ipv4     IPv4 address in dotted form (absent: the interface has none)
//   mtu      the MTU; SIOCSIFMTU rewrites this line
//   max_mtu  the largest MTU the driver takes (default 9000; the least is 68)
//   speed    link speed in Mbit/s for the ethtool settings (absent: the
//            driver has no link settings, EOPNOTSUPP)
//   duplex   "full", "half" or "unknown" (default unknown)
// Any of "flags", "hwaddr", "ipv4", "mtu", "set_mtu", "ethtool" may read
// "errno N" to make the matching request fail with errno N. No state file:
// there is no such interface (ENODEV).
//
// "/proc/net/dev" is served as the file /sim/proc/net/dev; tests write it, or
// platform/sim/sim_devices_setup.hpp lists the interfaces it sets up there.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_fields.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::sim {

namespace {

// The interface a request names, read as the kernel does: at most
// IFNAMSIZ - 1 bytes.
std::string request_name(const ifreq &request) {
    return std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ - 1));
}

std::string state_path(const std::string &name) { return std::string(kStateDir) + "/net/" + name; }

int get_hwaddr(const Fields &fields, ifreq &request) {
    std::memset(&request.ifr_hwaddr, 0, sizeof request.ifr_hwaddr);
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    unsigned byte[6] = {};
    std::string text = field_word(fields, "hwaddr", "00:00:00:00:00:00");
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &byte[0], &byte[1], &byte[2], &byte[3], &byte[4],
                    &byte[5]) != 6)
        return fail(EINVAL);
    for (int i = 0; i < 6; ++i) request.ifr_hwaddr.sa_data[i] = static_cast<char>(byte[i]);
    return 0;
}

int get_ipv4(const Fields &fields, ifreq &request) {
    std::string text = field_word(fields, "ipv4");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return fail(EADDRNOTAVAIL);
    std::memcpy(&request.ifr_addr, &address, sizeof address);
    return 0;
}

int set_mtu(const std::string &path, const Fields &fields, const ifreq &request) {
    if (request.ifr_mtu < 68 || request.ifr_mtu > field_number(fields, "max_mtu", 9000)) return fail(EINVAL);
    if (!set_field(path, "mtu", std::to_string(request.ifr_mtu))) return fail(EIO);
    return 0;
}

int get_link_settings(const Fields &fields, const ifreq &request) {
    auto *settings = static_cast<ethtool_cmd *>(static_cast<void *>(request.ifr_data));
    if (!settings) return fail(EFAULT);
    if (settings->cmd != ETHTOOL_GSET || !fields.count("speed")) return fail(EOPNOTSUPP);
    long long speed = field_number(fields, "speed", -1);
    ethtool_cmd_speed_set(settings, static_cast<uint32_t>(speed));
    std::string duplex = field_word(fields, "duplex", "unknown");
    settings->duplex = duplex == "full" ? DUPLEX_FULL : duplex == "half" ? DUPLEX_HALF : DUPLEX_UNKNOWN;
    return 0;
}

}  // namespace

int socket_request(int, unsigned long request, void *argument) {
    if (!argument) return fail(EFAULT);
    auto &interface = *static_cast<ifreq *>(argument);
    std::string name = request_name(interface);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return fail(ENODEV);
    std::string path = state_path(name);
    auto fields = read_fields(path);
    if (!fields) return fail(ENODEV);

    switch (request) {
        case SIOCGIFFLAGS:
            if (int error = field_errno(*fields, "flags")) return fail(error);
            interface.ifr_flags = static_cast<short>(field_number(*fields, "flags", 0));
            return 0;
        case SIOCGIFHWADDR:
            if (int error = field_errno(*fields, "hwaddr")) return fail(error);
            return get_hwaddr(*fields, interface);
        case SIOCGIFADDR:
            if (int error = field_errno(*fields, "ipv4")) return fail(error);
            return get_ipv4(*fields, interface);
        case SIOCGIFMTU:
            if (int error = field_errno(*fields, "mtu")) return fail(error);
            interface.ifr_mtu = static_cast<int>(field_number(*fields, "mtu", 1500));
            return 0;
        case SIOCSIFMTU:
            if (int error = field_errno(*fields, "set_mtu")) return fail(error);
            return set_mtu(path, *fields, interface);
        case SIOCETHTOOL:
            if (int error = field_errno(*fields, "ethtool")) return fail(error);
            return get_link_settings(*fields, interface);
        default:
            return fail(ENOTTY);
    }
}

}  // namespace kest::sim
