// Whole reads and writes on a file descriptor: the loops that go on after a
// short transfer or a call cut short by a signal.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace kest {

// Files past 2 GiB and times past 2038 on the appliance's 32-bit ABI too:
// the build asks for 64-bit offsets and times everywhere.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

// Reads from `fd` until `size` bytes are in or the file ends. Returns the
// bytes read (fewer than `size` only at the end of the file), or -1.
inline ssize_t read_full(int fd, void *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, static_cast<char *>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads exactly `size` bytes at `offset`. False on an error or an early end.
inline bool pread_full(int fd, void *buffer, size_t size, off_t offset) {
    for (size_t done = 0; done < size;) {
        ssize_t n = ::pread(fd, static_cast<char *>(buffer) + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all `size` bytes at the descriptor's position. False on an error.
inline bool write_full(int fd, const void *bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, static_cast<const char *>(bytes) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes all `size` bytes at `offset`. False on an error.
inline bool pwrite_full(int fd, const void *bytes, size_t size, off_t offset) {
    for (size_t done = 0; done < size;) {
        ssize_t n =
            ::pwrite(fd, static_cast<const char *>(bytes) + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kest
