// The appliance's own kernel: every request is the plain system call.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/platform.hpp"

namespace kest::platform {

int device_request(int fd, unsigned long request, void *argument) { return ::ioctl(fd, request, argument); }

bool on_appliance() { return true; }

ssize_t device_write(int fd, const void *bytes, size_t count) { return ::write(fd, bytes, count); }

long kernel_call(long number, long argument) { return ::syscall(number, argument); }

int system_info(struct sysinfo *info) { return ::sysinfo(info); }

// On the appliance the kernel's information files sit at the paths asked for, so each path comes
// back unchanged.
std::string info_path(const std::string &path) { return path; }

// The message is passed as the argument of "%s", so a '%' inside it is logged as is rather than
// read as a format.
void system_log(int priority, const char *message) { ::syslog(priority, "%s", message); }

void status_written(const char *, const char *) {}

}  // namespace kest::platform
