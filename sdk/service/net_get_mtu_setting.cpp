// Reading and changing the MTU of a running interface.
#include <linux/sockios.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <kest/net.h>

#include "platform/platform.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/net_request.hpp"

namespace {

// The decimal MTU at the start of the text, as atoi reads it but without
// atoi's undefined overflow; false when there is no number in int range.
bool parse_mtu(const char *text, int &mtu) {
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    mtu = static_cast<int>(value);
    return true;
}

// Makes the MTU request `code` about the interface `request` names, on a new
// request socket. 0, or -1 with the error code set.
int mtu_request(unsigned long code, ifreq &request) {
    kest::UniqueFd socket = kest::net::open_request_socket(KEST_HERE);
    if (!socket) return -1;
    if (kest::platform::device_request(socket.get(), code, &request) != 0) {
        kest::net::set_request_error(errno, KEST_HERE);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int KESTNetGetMTU(const char *szName) {
    if (!szName) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (std::strlen(szName) > kest::net::kMaxNameLength) {
        kest_syslog(LOG_ERR, "%s:%d interface name is too long", KEST_HERE);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    ifreq request = kest::net::interface_request(szName);
    if (mtu_request(SIOCGIFMTU, request) != 0) return -1;
    return request.ifr_mtu;
}

int KESTNetSetMTUEth(const char *szMTU, const char *szName) {
    int mtu = 0;
    if (!szMTU || !szName || std::strlen(szName) > kest::net::kMaxNameLength || !parse_mtu(szMTU, mtu)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    ifreq request = kest::net::interface_request(szName);
    request.ifr_mtu = mtu;
    return mtu_request(SIOCSIFMTU, request);
}

}  // extern "C"
