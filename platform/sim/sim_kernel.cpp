// The simulated appliance kernel: system calls, sysinfo, information files,
// device requests and the system log, all answered from /sim.
//
// State files:
//   /sim/kernel/flash_type   "fis", "disk-on-chip", or "errno N" (missing: errno 38)
//   /sim/kernel/mtd_buffer   "ok" or "errno N" (missing: errno 38)
//   /sim/kernel/uptime       seconds since boot, or "errno N" (missing: the host's uptime)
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::platform {

namespace {

constexpr long kFlashTypeCall = 401;
constexpr long kMtdBufferCall = 405;

std::string kernel_state(const char *name) { return std::string(sim::kStateDir) + "/kernel/" + name; }

// An answer file holding one of `answers` (its index comes back) or
// "errno N"; a missing or empty file: the call does not exist. Anything else
// is reported and fails with EINVAL.
long answer_from(const std::string &path, const std::vector<std::string> &answers, const std::string &expected) {
    auto words = sim::state_words(path);
    if (words.empty()) {
        errno = ENOSYS;
        return -1;
    }
    if (int error = sim::state_errno(words)) {
        errno = error;
        return -1;
    }
    for (size_t i = 0; words.size() == 1 && i < answers.size(); ++i)
        if (words[0] == answers[i]) return static_cast<long>(i);
    sim::report_malformed(path, words, expected);
    errno = EINVAL;
    return -1;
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

bool on_appliance() {
    // The marker and the variable that tools/kest-sandbox provides.
    const char *root = std::getenv("KEST_SANDBOX_ROOT");
    return ::access("/.kest-sandbox", F_OK) == 0 && root && *root;
}

namespace {

// Whether the regular file open as `fd` (of status `status`) is a simulated
// device. A flash write calls this for every chunk of an image on the same
// descriptor: the answer for the file last asked about is kept, so that its
// path is looked up once per file rather than once per chunk.
bool is_device_file(int fd, const struct stat &status) {
    static thread_local struct {
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        bool device = false;
    } last;
    if (fd != last.fd || status.st_dev != last.dev || status.st_ino != last.ino) {
        last.device = descriptor_path(fd).rfind("/dev/", 0) == 0;
        last.fd = fd;
        last.dev = status.st_dev;
        last.ino = status.st_ino;
    }
    return last.device;
}

}  // namespace

ssize_t device_write(int fd, const void *bytes, size_t count) {
    // A simulated device is a regular file holding exactly the device's
    // bytes; unlike a file, the device cannot grow.
    struct stat status;
    if (::fstat(fd, &status) != 0) return -1;
    if (S_ISREG(status.st_mode) && is_device_file(fd, status)) {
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
    std::string calls = kernel_state("calls.log");
    if (number == kFlashTypeCall) {
        sim::append_state(calls, "401");
        long answer = answer_from(kernel_state("flash_type"), {"fis", "disk-on-chip"},
                                  "\"fis\", \"disk-on-chip\" or \"errno N\"");
        if (answer < 0) return -1;
        uint32_t word = static_cast<uint32_t>(answer);
        std::memcpy(reinterpret_cast<void *>(argument), &word, sizeof word);
        return 0;
    }
    if (number == kMtdBufferCall) {
        sim::append_state(calls, "405 " + std::to_string(argument));
        return answer_from(kernel_state("mtd_buffer"), {"ok"}, "\"ok\" or \"errno N\"") < 0 ? -1 : 0;
    }
    errno = ENOSYS;
    return -1;
}

int system_info(struct sysinfo *info) {
    if (::sysinfo(info) != 0) return -1;
    const std::string path = kernel_state("uptime");
    auto words = sim::state_words(path);
    if (words.empty()) return 0;
    if (int error = sim::state_errno(words)) {
        errno = error;
        return -1;
    }
    auto seconds = words.size() == 1 ? sim::parse_u32(words[0]) : std::nullopt;
    if (!seconds) {
        sim::report_malformed(path, words, "seconds since boot or \"errno N\"");
        errno = EINVAL;
        return -1;
    }
    info->uptime = static_cast<long>(*seconds);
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
