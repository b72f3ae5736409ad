// Simulated network interface requests on datagram sockets.
#include <cerrno>

#include "platform/sim/sim_devices.hpp"

namespace kest::sim {

int socket_request(int, unsigned long, void *) {
    errno = ENOTTY;
    return -1;
}

}  // namespace kest::sim
