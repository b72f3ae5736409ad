// Request handlers of the simulated devices, chosen by the path a descriptor
// was opened with.
#pragma once

#include <string>

namespace kest::sim {

// Each returns the request's result, or -1 with errno set.
int mtd_request(const std::string &device, int fd, unsigned long request, void *argument);
int md_request(const std::string &device, int fd, unsigned long request, void *argument);
int socket_request(int fd, unsigned long request, void *argument);

}  // namespace kest::sim
