// The active network interfaces with their addresses.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kest/net.h>

#include "platform/platform.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/net_request.hpp"
#include "sdk/support/raii.hpp"

// Callers lay out arrays of these records, so a layout change stops the build instead of shifting
// their fields.
static_assert(sizeof(KESTNETIFINFO) == 112, "the interface record is shared with callers: 112 bytes");

namespace {

// Flags that keep an interface out of the list, by selection type; 0 for a
// type that does not exist.
unsigned excluded_flags(int type) {
    // Every valid type excludes loopback and point-to-point links, so a nonzero result also marks
    // the type as valid; the two bonding types also drop bond masters or bond slaves.
    switch (type) {
        case KEST_NETIF_NO_BOND_MASTER: return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_MASTER;
        case KEST_NETIF_NO_BOND_SLAVE: return IFF_LOOPBACK | IFF_POINTOPOINT | IFF_SLAVE;
        case KEST_NETIF_ALL: return IFF_LOOPBACK | IFF_POINTOPOINT;
        default: return 0;
    }
}

// Interface names of "/proc/net/dev" in the kernel's order. Every interface
// is taken, however many there are. False on a read error.
bool read_interface_names(std::vector<std::string> &names) {
    kest::UniqueFile file(std::fopen(kest::platform::info_path("/proc/net/dev").c_str(), "r"));
    if (!file) {
        KEST_ERR(ERR_KLIB_OPEN);
        return false;
    }
    kest::UniqueMalloc<char> line;
    size_t capacity = 0;
    // getline grows and reuses one buffer that UniqueMalloc frees; the loop ends on end of file or
    // on error, which ferror tells apart below.
    for (int number = 0; getline(&line.ref(), &capacity, file.get()) >= 0; ++number) {
        if (number < 2) continue;  // the two header lines
        // A data line reads like "  eth0: 1234 ...": leading blanks are skipped and the name runs
        // up to the first colon.
        const char *name = line.get() + std::strspn(line.get(), " \t");
        const char *colon = std::strchr(name, ':');
        // A name that cannot be a kernel interface name is not asked about.
        if (!colon || colon == name || static_cast<size_t>(colon - name) >= IFNAMSIZ) continue;
        names.emplace_back(name, colon);
    }
    if (std::ferror(file.get())) {
        KEST_ERR(ERR_KLIB_READ);
        return false;
    }
    return true;
}

void fill_record(int socket, const ifreq &flags_request, KESTNETIFINFO &record) {
    // ifr_flags is a short; going through unsigned short keeps the high flag bit from
    // sign-extending into the upper bits.
    unsigned flags = static_cast<unsigned short>(flags_request.ifr_flags);
    std::memset(record.szName, 0, sizeof record.szName);
    // szName is zeroed first, so a name of IFNAMSIZ bytes without a NUL in ifr_name is copied and
    // the rest of the field stays zero.
    std::memcpy(record.szName, flags_request.ifr_name, strnlen(flags_request.ifr_name, IFNAMSIZ));
    record.iFlags = static_cast<int>(flags);
    record.iLinkStatus = (flags & IFF_RUNNING) ? KEST_NETIF_LINK_RUNNING : 0;

    // Each query gets a fresh request because the reply overwrites the union that holds the
    // previous answer.
    ifreq request = kest::net::interface_request(record.szName);
    // If the hardware address query fails, rgbHwAddr keeps whatever the caller's record held.
    if (kest::platform::device_request(socket, SIOCGIFHWADDR, &request) == 0)
        std::memcpy(record.rgbHwAddr, request.ifr_hwaddr.sa_data, sizeof record.rgbHwAddr);

    request = kest::net::interface_request(record.szName);
    // Likewise szIP is left untouched when the interface has no IPv4 address or the query fails.
    if (kest::platform::device_request(socket, SIOCGIFADDR, &request) == 0) {
        sockaddr_in address;
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        inet_ntop(AF_INET, &address.sin_addr, record.szIP, sizeof record.szIP);
    }
}

}  // namespace

extern "C" int KESTNetGetInterfaceInfo(KESTNETIFINFO *pInfo, int max, int type) {
    unsigned excluded = excluded_flags(type);
    // An unknown type yields no excluded flags and is refused the same way as a negative max.
    if (max < 0 || excluded == 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> names;
    if (!read_interface_names(names)) return -1;

    kest::UniqueFd socket = kest::net::open_request_socket(KEST_HERE);
    if (!socket) return -1;
    int count = 0;
    // Counting stops at max; with max 0 nothing is asked and 0 is returned.
    for (size_t i = 0; i < names.size() && count < max; ++i) {
        ifreq request = kest::net::interface_request(names[i].c_str());
        // An interface that went away after /proc/net/dev was read is skipped.
        if (kest::platform::device_request(socket.get(), SIOCGIFFLAGS, &request) != 0) continue;
        unsigned flags = static_cast<unsigned short>(request.ifr_flags);
        if (!(flags & IFF_UP) || (flags & excluded)) continue;
        // With pInfo null nothing is written and only the number of matching interfaces, up to
        // max, comes back.
        if (pInfo) fill_record(socket.get(), request, pInfo[count]);
        ++count;
    }
    if (pInfo)
        std::sort(pInfo, pInfo + count, [](const KESTNETIFINFO &a, const KESTNETIFINFO &b) {
            return std::strcmp(a.szName, b.szName) < 0;
        });
    return count;
}
