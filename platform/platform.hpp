// The only way the code reaches what a desktop Linux lacks: device and socket
// requests of the appliance's kernel, its own system calls, sysinfo, its
// kernel information files and the system log.
//
// libkest_platform_linux makes the plain system calls; libkest_platform_sim
// answers from the simulated appliance kernel's state under /sim.
#pragma once

#include <sys/sysinfo.h>
#include <sys/types.h>

#include <string>

namespace kest::platform {

// A request on a device or socket descriptor, as ioctl(2): -1 with errno on failure.
int device_request(int fd, unsigned long request, void *argument);

// True when the program runs on the appliance: always with the real kernel;
// with the simulated one, only inside the appliance sandbox, so that a
// simulated run never writes the host's /tmp, /var/log or devices.
bool on_appliance();

// Writes to a device descriptor at its position, as write(2): a write that
// reaches the device's end is cut there, and one at the end fails with ENOSPC.
ssize_t device_write(int fd, const void *bytes, size_t count);

// One of the appliance kernel's own system calls (401 flash type, 405 MTD
// driver buffer), as syscall(2): -1 with errno on failure.
long kernel_call(long number, long argument);

// sysinfo(2).
int system_info(struct sysinfo *info);

// Where to open one of the kernel's information files or directories
// ("/proc/sys/kernel/kest_serial", "/proc/net/dev", "/sys/block/md0/md/...").
std::string info_path(const std::string &path);

// Hands one message to the system log.
void system_log(int priority, const char *message);

// Called after a status record was written whole to the file at `path`.
// The file keeps only the latest record, so a poller can miss some; the
// simulated kernel appends every record to /sim/status/<path> (one a line)
// for kestsim and the tests. The appliance's kernel does nothing.
void status_written(const char *path, const char *text);

}  // namespace kest::platform
