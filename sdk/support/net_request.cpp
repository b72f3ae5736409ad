/*
 * Opens the IPv4 datagram socket used for interface requests, builds a zeroed ifreq naming one
 * interface, and maps a failed request's errno to a library error, each reported at the caller's
 * file and line.
 */
#include "sdk/support/net_request.hpp"

#include <sys/socket.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include <kest/error.h>

namespace kest::net {

UniqueFd open_request_socket(const char *file, int line) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, IPPROTO_IP));
    if (!fd) KLIBErrSetEx(ERR_KLIB_SYSTEM, file, line);
    return fd;
}

ifreq interface_request(const char *name) {
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, name, strnlen(name, sizeof request.ifr_name));
    return request;
}

void set_request_error(int error, const char *file, int line) {
    KLIBErrSetEx(error == ENODEV ? ERR_KLIB_NO_DEVICE : ERR_KLIB_SYSTEM, file, line);
}

}  // namespace kest::net
