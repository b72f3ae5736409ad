// Link speed, duplex mode and MTU of an Ethernet interface.
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>

#include <kest/net.h>

#include "platform/platform.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/net_request.hpp"

namespace {

// Only 10, 100 and 1000 Mb/s are reported as such; any other speed the driver gives, an unknown
// one included, becomes -1.
int speed_of(uint32_t speed) {
    return speed == SPEED_10 || speed == SPEED_100 || speed == SPEED_1000 ? static_cast<int>(speed) : -1;
}

// Half or full duplex passes through as its ethtool value; anything else becomes -1.
int duplex_of(uint8_t duplex) { return duplex == DUPLEX_HALF || duplex == DUPLEX_FULL ? duplex : -1; }

}  // namespace

extern "C" int KESTNetGetEthInfo(KESTETHINFO *pEth, const char *szName) {
    if (!pEth || !szName || std::strlen(szName) > kest::net::kMaxNameLength) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFd socket = kest::net::open_request_socket(KEST_HERE);
    if (!socket) return -1;
    ethtool_cmd settings;
    // Zeroing the whole struct leaves every field the driver does not fill defined.
    std::memset(&settings, 0, sizeof settings);
    settings.cmd = ETHTOOL_GSET;
    ifreq request = kest::net::interface_request(szName);
    request.ifr_data = reinterpret_cast<char *>(&settings);
    // On EOPNOTSUPP speed and duplex stay as the caller left them and the MTU is still read.
    if (kest::platform::device_request(socket.get(), SIOCETHTOOL, &request) == 0) {
        pEth->iSpeed = speed_of(ethtool_cmd_speed(&settings));
        pEth->iDuplex = duplex_of(settings.duplex);
    } else if (errno != EOPNOTSUPP) {
        // A driver without link settings is normal; anything else is not.
        kest::net::set_request_error(errno, KEST_HERE);
        return -1;
    }

    int result = 0;
    // KESTNetGetMTU sets its own error on -1; a zero MTU gets ERR_KLIB_SYSTEM here. Either way
    // iMTU becomes -1 and the call fails, while speed and duplex already stored are kept.
    pEth->iMTU = KESTNetGetMTU(szName);
    if (pEth->iMTU <= 0) {
        if (pEth->iMTU == 0) KEST_ERR(ERR_KLIB_SYSTEM);
        pEth->iMTU = -1;
        result = -1;
    }
    return result;
}
