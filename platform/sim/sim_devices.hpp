// Request handlers of the simulated devices, chosen by the path a descriptor
// was opened with.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace kest::sim {

// Each returns the request's result, or -1 with errno set.
int mtd_request(const std::string &device, int fd, unsigned long request, void *argument);
int md_request(const std::string &device, int fd, unsigned long request, void *argument);
int socket_request(int fd, unsigned long request, void *argument);

// A refused request: sets errno to `error` and returns -1.
inline int fail(int error) {
    errno = error;
    return -1;
}

// True when `fd` was opened read-only: Linux's MTD character device refuses
// changes through such a descriptor.
inline bool opened_read_only(int fd) { return (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY; }

}  // namespace kest::sim
