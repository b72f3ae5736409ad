// The simulated appliance kernel: system calls, sysinfo, information files,
// device requests and the system log, all answered from /sim.
//
// State files:
//   /sim/kernel/flash_type   "fis", "disk-on-chip", or "errno N" (missing: errno 38)
//   /sim/kernel/mtd_buffer   "ok" or "errno N" (missing: errno 38)
//   /sim/kernel/uptime       seconds since boot (missing: the host's uptime)
//   /sim/kernel/calls.log    one line per system call made: "401" or "405 <arg>"
//   /sim/syslog              one line per system-log message: "<priority> <text>"
//   /sim/proc/..., /sim/sys/...  the kernel's information files
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.hpp"
#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::platform {

namespace {

constexpr long kFlashTypeCall = 401;
constexpr long kMtdBufferCall = 405;

long answer_from(const std::string &path, long success) {
    auto words = sim::state_words(path);
    if (words.empty()) {
        errno = ENOSYS;
        return -1;
    }
    if (int error = sim::state_errno(words)) {
        errno = error;
        return -1;
    }
    return success;
}

std::string descriptor_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[256];
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length < 0) return {};
    return std::string(target, static_cast<size_t>(length));
}

}  // namespace

int device_request(int fd, unsigned long request, void *argument) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return -1;
    if (S_ISSOCK(status.st_mode)) return sim::socket_request(fd, request, argument);
    std::string device = descriptor_path(fd);
    if (device.rfind("/dev/mtd", 0) == 0) return sim::mtd_request(device, fd, request, argument);
    if (device.rfind("/dev/md", 0) == 0) return sim::md_request(device, fd, request, argument);
    errno = ENOTTY;
    return -1;
}

ssize_t device_write(int fd, const void *bytes, size_t count) {
    // A simulated device is a regular file holding exactly the device's
    // bytes; unlike a file, the device cannot grow.
    struct stat status;
    if (::fstat(fd, &status) != 0) return -1;
    if (S_ISREG(status.st_mode) && descriptor_path(fd).rfind("/dev/", 0) == 0) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        if (at >= status.st_size) {
            errno = ENOSPC;
            return -1;
        }
        count = std::min<uint64_t>(count, static_cast<uint64_t>(status.st_size - at));
    }
    return ::write(fd, bytes, count);
}

long kernel_call(long number, long argument) {
    std::string calls = std::string(sim::kStateDir) + "/kernel/calls.log";
    if (number == kFlashTypeCall) {
        sim::append_state(calls, "401");
        auto words = sim::state_words(std::string(sim::kStateDir) + "/kernel/flash_type");
        long result = answer_from(std::string(sim::kStateDir) + "/kernel/flash_type", 0);
        if (result == 0) {
            uint32_t word = (!words.empty() && words[0] == "disk-on-chip") ? 1u : 0u;
            std::memcpy(reinterpret_cast<void *>(argument), &word, sizeof word);
        }
        return result;
    }
    if (number == kMtdBufferCall) {
        sim::append_state(calls, "405 " + std::to_string(argument));
        return answer_from(std::string(sim::kStateDir) + "/kernel/mtd_buffer", 0);
    }
    errno = ENOSYS;
    return -1;
}

int system_info(struct sysinfo *info) {
    if (::sysinfo(info) != 0) return -1;
    auto words = sim::state_words(std::string(sim::kStateDir) + "/kernel/uptime");
    if (!words.empty()) info->uptime = std::stol(words[0]);
    return 0;
}

std::string info_path(const std::string &path) {
    if (path.rfind("/proc/", 0) == 0 || path.rfind("/sys/", 0) == 0) return sim::kStateDir + path;
    return path;
}

void system_log(int priority, const char *message) {
    sim::append_state(std::string(sim::kStateDir) + "/syslog", std::to_string(priority) + " " + message);
}

}  // namespace kest::platform
