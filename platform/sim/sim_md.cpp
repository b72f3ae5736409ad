// Simulated md RAID devices.
#include <cerrno>

#include "platform/sim/sim_devices.hpp"

namespace kest::sim {

int md_request(const std::string &, int, unsigned long, void *) {
    errno = ENOTTY;
    return -1;
}

}  // namespace kest::sim
