/*
 * Copies an image file onto a device and then reads both back to compare them, each in chunks of a
 * size the caller gives. UPDTCopyFile writes the source's bytes to the device as they are read.
 * UPDTVerifyFile reads the source again from its start and compares each chunk with the same
 * number of bytes read from the device's current position. Each chunk that gets through adds to
 * gcbProgressDone and reports flash progress, so a copy followed by a verify counts the image
 * twice. A null path, a zero expected length or a chunk below 1 is refused with -1.
 */
#include "updater/copy_file.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/flash_progress.hpp"

namespace {

// Opens `path`; a descriptor of 0 is refused as well: standard input was
// closed, and the device must not take its place.
kest::UniqueFd open_checked(const char *path, int flags, const char *function) {
    kest::UniqueFd fd{::open(path, flags)};
    if (fd.get() <= 0) {
        // errno is saved first because kest_syslog and strerror may change it before it is
        // printed.
        int error = errno;
        kest_syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KEST_HERE, function, path, error,
                    std::strerror(error));
        return kest::UniqueFd{};
    }
    return fd;
}

kest::UniqueMalloc<char> allocate_chunk(int chunk, const char *function) {
    // Callers have already refused a chunk below 1, so the cast to size_t never wraps a negative
    // number.
    kest::UniqueMalloc<char> buffer{static_cast<char *>(std::malloc(static_cast<size_t>(chunk)))};
    if (!buffer) {
        int error = errno;
        kest_syslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", KEST_HERE, function, chunk, error,
                    std::strerror(error));
    }
    return buffer;
}

// Reads until `size` bytes are in or the file ends; the bytes read, or -1.
ssize_t read_fully(int fd, char *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buffer + got, size - got);
        // A read interrupted by a signal is retried, while end of file ends the loop early. The
        // caller sees that as a count below `size`.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void log_length_mismatch(const char *source, uint64_t done, uint64_t expected, const char *function) {
    int error = errno;
    kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", KEST_HERE,
                function, source, static_cast<unsigned long long>(done), static_cast<unsigned long long>(expected),
                error, std::strerror(error));
}

}  // namespace

int UPDTCopyFile(const char *source, const char *destination, uint64_t expected, int chunk) {
    if (!source || !destination || expected == 0 || chunk <= 0) return -1;

    kest::UniqueFd in = open_checked(source, O_RDONLY, __func__);
    if (!in) return -1;
    kest::UniqueFd out = open_checked(destination, O_WRONLY, __func__);
    if (!out) return -1;
    kest::UniqueMalloc<char> buffer = allocate_chunk(chunk, __func__);
    if (!buffer) return -1;

    uint64_t copied = 0;
    for (;;) {
        // Cleared so that a later length-mismatch log shows 0 for a plain end of file rather than
        // an old error.
        errno = 0;
        ssize_t n = ::read(in.get(), buffer.get(), static_cast<size_t>(chunk));
        if (n == 0) break;
        if (n < 0) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, __func__, source, error,
                        std::strerror(error));
            return -1;
        }
        // A short write counts as a failure; the rest of the chunk is not retried.
        if (::write(out.get(), buffer.get(), static_cast<size_t>(n)) != n) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", KEST_HERE, __func__, destination,
                        error, std::strerror(error));
            return -1;
        }
        copied += static_cast<uint64_t>(n);
        gcbProgressDone += n;
        UPDTReportFlashProgress();
    }
    // A length other than `expected` is logged but still returns 0. For example, a 3000-byte
    // source with `expected` 4096 logs "only 3000 bytes, 4096 bytes needed".
    if (copied != expected) log_length_mismatch(source, copied, expected, __func__);
    return 0;
}

int UPDTVerifyFile(const char *source, const char *device, uint64_t expected, int chunk) {
    if (!source || !device || expected == 0 || chunk <= 0) return -1;

    kest::UniqueFd image = open_checked(source, O_RDONLY, __func__);
    if (!image) return -1;
    kest::UniqueFd flash = open_checked(device, O_RDONLY, __func__);
    if (!flash) return -1;
    kest::UniqueMalloc<char> wanted = allocate_chunk(chunk, __func__);
    if (!wanted) return -1;
    kest::UniqueMalloc<char> found = allocate_chunk(chunk, __func__);
    if (!found) return -1;

    uint64_t compared = 0;
    for (;;) {
        errno = 0;
        ssize_t n = ::read(image.get(), wanted.get(), static_cast<size_t>(chunk));
        if (n == 0) break;
        if (n < 0) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, __func__, source, error,
                        std::strerror(error));
            return -1;
        }
        // The device may return fewer bytes than asked, so exactly `n` bytes are gathered. This
        // keeps both files at the same offset: a last source chunk of 1000 bytes reads 1000 device
        // bytes.
        if (read_fully(flash.get(), found.get(), static_cast<size_t>(n)) != n) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, __func__, device, error,
                        std::strerror(error));
            return -1;
        }
        if (std::memcmp(wanted.get(), found.get(), static_cast<size_t>(n)) != 0) {
            // The logged offset is the start of the chunk that differs, not the exact byte. With a
            // 16384-byte chunk, a difference in the third chunk logs 0x8000.
            kest_syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX", KEST_HERE, __func__,
                        source, device, static_cast<unsigned long long>(compared));
            return -1;
        }
        compared += static_cast<uint64_t>(n);
        gcbProgressDone += n;
        UPDTReportFlashProgress();
    }
    if (compared != expected) log_length_mismatch(source, compared, expected, __func__);
    return 0;
}
