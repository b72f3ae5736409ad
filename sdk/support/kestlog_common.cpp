/*
 * Shared state and helpers for the event-log code: a table from class numbers 1 to 8 to
 * configuration keys, default files and built-in sizes, plus header setup, retried opens and
 * positioned big-endian reads and writes. Every write goes through write_at, which shows the data
 * to write_hook if one is set and then loops over KESTLogWriteByte.
 */
#include <fcntl.h>
#include <kest/eventlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/kestlog.hpp"

namespace kest::eventlog {

// Stays 65536 until a caller stores a class's configured or built-in size.
int current_max = 65536;

// When set, it sees the arguments of each write_at call before the seek, even if the write then
// fails.
void (*write_hook)(int fd, off_t offset, const void *data, size_t count) = nullptr;

namespace {

constexpr int kOpenAttempts = 11;  // the first try and ten retries

// Indexed by class number minus one. Classes 1 and 2 share the system log entry, and the empty
// fourth entry makes log_class reject class 4.
const LogClass kClasses[] = {
    {"syslogfile", "syslogfilesize_MAX", "/var/log/kestsys.log", 131072},
    {"syslogfile", "syslogfilesize_MAX", "/var/log/kestsys.log", 131072},
    {"connlogfile", "connlogfilesize_MAX", "/var/log/kestconn.log", 65536},
    {nullptr, nullptr, nullptr, 0},
    {"bkplogfile", "bkplogfilesize_MAX", "/var/log/kestbackup.log", 65536},
    {"copylogfile", "copylogfilesize_MAX", "/var/log/kestcopy.log", 65536},
    {"netbkplogfile", "netbkplogfilesize_MAX", "/var/log/kestnetbkp.log", 65536},
    {"surlogfile", "surlogfilesize_MAX", "/var/log/kestsur.log", 65536},
};

}  // namespace

const LogClass *log_class(int number) {
    if (number < 1 || number > 8 || kClasses[number - 1].file_key == nullptr) return nullptr;
    return &kClasses[number - 1];
}

const char *size_change_file(int number) {
    // Class 2 names a different file here from the system log that its table entry holds.
    if (number == 2) return "/var/log/kestman1.log";
    const LogClass *found = log_class(number);
    return found ? found->default_file : nullptr;
}

void fresh_header(unsigned char (&header)[kHeaderSize]) {
    std::memcpy(header, kMagic, sizeof kMagic);
    store_be32(header + 4, 0);
    // With the start and end fields both at kHeaderSize, a fresh log holds no records.
    store_be32(header + kStartField, kHeaderSize);
    store_be32(header + kEndField, kHeaderSize);
}

int open_with_retries(const char *path, int flags, mode_t mode) {
    for (int attempt = 1;; ++attempt) {
        int fd = ::open(path, flags | O_CLOEXEC, mode);
        // After eleven tries about one second apart, returns the last result (-1).
        if (fd >= 0 || attempt == kOpenAttempts) return fd;
        ::sleep(1);
    }
}

bool read_at(int fd, off_t offset, void *data, size_t count) {
    ssize_t got;
    do {
        got = ::pread(fd, data, count, offset);
    } while (got < 0 && errno == EINTR);
    // A short read counts as failure, so reading past the end of file gives false.
    return got >= 0 && static_cast<size_t>(got) == count;
}

bool write_at(int fd, off_t offset, const void *data, size_t count) {
    if (write_hook) write_hook(fd, offset, data, count);
    if (::lseek(fd, offset, SEEK_SET) != offset) return false;
    const char *next = static_cast<const char *>(data);
    while (count > 0) {
        // A partial write resumes with the rest; 0 or -1 returns false.
        int written = KESTLogWriteByte(fd, next, static_cast<int>(count));
        if (written <= 0) return false;
        next += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool read_u16(int fd, off_t offset, uint32_t &value) {
    unsigned char bytes[2];
    if (!read_at(fd, offset, bytes, sizeof bytes)) return false;
    value = load_be16(bytes);
    return true;
}

bool read_u32(int fd, off_t offset, uint32_t &value) {
    unsigned char bytes[4];
    if (!read_at(fd, offset, bytes, sizeof bytes)) return false;
    value = load_be32(bytes);
    return true;
}

bool write_u32(int fd, off_t offset, uint32_t value) {
    unsigned char bytes[4];
    store_be32(bytes, value);
    return write_at(fd, offset, bytes, sizeof bytes);
}

}  // namespace kest::eventlog
