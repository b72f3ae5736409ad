/*
 * Copies an image to a flash device and checks the device's contents afterwards, either byte by
 * byte against the image or by SHA-256 against a digest. The helpers open descriptors and buffers,
 * log each failure and hand back an empty owner. for_each_chunk drives reading to end of file for
 * the plain copy and compare; each gets a step lambda that handles one chunk. The pinned copy and
 * the digest check instead loop up to a given length. Every path adds the bytes it handled to the
 * shared gcbProgressDone and reports progress, so writing and checking both move the flash
 * progress on.
 */
#include "updater/flash/copy_file.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sha256.hpp"
#include "updater/flash/flash_progress.hpp"
#include "updater/run/run_state.hpp"

namespace {

// Opens `path`; a descriptor of 0 is refused as well: standard input was
// closed, and the device must not take its place.
kest::UniqueFd open_checked(const char *path, int flags, const char *function) {
    kest::UniqueFd fd{::open(path, flags)};
    if (fd.get() <= 0) {
        // errno is saved before logging, since the log call may change it.
        int error = errno;
        kest_syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KEST_HERE, function, path, error,
                    kest::errno_text(error).c_str());
        return kest::UniqueFd{};
    }
    return fd;
}

kest::UniqueMalloc<char> allocate_chunk(int chunk, const char *function) {
    kest::UniqueMalloc<char> buffer{static_cast<char *>(std::malloc(static_cast<size_t>(chunk)))};
    if (!buffer) {
        int error = errno;
        kest_syslog(LOG_ERR, "%s:%d(%s) malloc [%d] fail: (%d) %s.", KEST_HERE, function, chunk, error,
                    kest::errno_text(error).c_str());
    }
    return buffer;
}

void log_length_mismatch(const char *source, uint64_t done, uint64_t expected, const char *function) {
    // When called from for_each_chunk, a file that simply ends early logs errno 0, because each
    // read there starts with errno cleared.
    int error = errno;
    kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", KEST_HERE,
                function, source, static_cast<unsigned long long>(done), static_cast<unsigned long long>(expected),
                error, kest::errno_text(error).c_str());
}

// Reads `source`, open as `in`, to its end in chunks of up to `chunk` bytes
// into `buffer` and hands each to `step` with the offset it starts at; the
// flash progress advances by every chunk the step took. A length other than
// `expected` is logged for `function`. Returns 0, or -1 when a read fails or
// the step refuses a chunk (it logged why).
template <typename Step>
int for_each_chunk(int in, const char *source, char *buffer, int chunk, uint64_t expected, const char *function,
                   Step step) {
    uint64_t done = 0;
    for (;;) {
        // Cleared so a failed read logs its own error, not one left over from earlier.
        errno = 0;
        // Any positive count goes to the step, and only 0 ends the loop. With 300000 bytes and a
        // chunk of 131072, the reads give 131072, 131072, 37856 and then 0.
        ssize_t n = ::read(in, buffer, static_cast<size_t>(chunk));
        if (n == 0) break;
        if (n < 0) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, function, source, error,
                        kest::errno_text(error).c_str());
            return -1;
        }
        // `done` is still the chunk's starting offset when the step sees it.
        if (!step(n, done)) return -1;
        done += static_cast<uint64_t>(n);
        // Progress counts only chunks the step accepted.
        gcbProgressDone += n;
        UPDTReportFlashProgress();
    }
    // A wrong length is logged but still returns 0.
    if (done != expected) log_length_mismatch(source, done, expected, function);
    return 0;
}

}  // namespace

int UPDTCopyFile(const char *source, const char *destination, uint64_t expected, int chunk) {
    if (!source || !destination || expected == 0 || chunk <= 0) return -1;

    kest::UniqueFd in = open_checked(source, O_RDONLY, __func__);
    if (!in) return -1;
    // Opened without creating or truncating, so the destination must already exist. Writing starts
    // at offset 0.
    kest::UniqueFd out = open_checked(destination, O_WRONLY, __func__);
    if (!out) return -1;
    kest::UniqueMalloc<char> buffer = allocate_chunk(chunk, __func__);
    if (!buffer) return -1;

    const char *function = __func__;  // inside the step, __func__ would name the lambda
    // The offset is not needed here, because the device descriptor advances with each write.
    auto write = [&](ssize_t n, uint64_t) {
        // A short write is a failure: the device ended before the image did.
        if (kest::platform::device_write(out.get(), buffer.get(), static_cast<size_t>(n)) == n) return true;
        int error = errno;
        kest_syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", KEST_HERE, function, destination, error,
                    kest::errno_text(error).c_str());
        return false;
    };
    return for_each_chunk(in.get(), source, buffer.get(), chunk, expected, function, write);
}

int UPDTVerifyFile(const char *source, const char *device, uint64_t expected, int chunk) {
    if (!source || !device || expected == 0 || chunk <= 0) return -1;

    kest::UniqueFd image = open_checked(source, O_RDONLY, __func__);
    if (!image) return -1;
    // For every n bytes read from the image, the step reads exactly n from the device. This keeps
    // both descriptors at the same offset from 0.
    kest::UniqueFd flash = open_checked(device, O_RDONLY, __func__);
    if (!flash) return -1;
    kest::UniqueMalloc<char> wanted = allocate_chunk(chunk, __func__);
    if (!wanted) return -1;
    kest::UniqueMalloc<char> found = allocate_chunk(chunk, __func__);
    if (!found) return -1;

    const char *function = __func__;  // inside the step, __func__ would name the lambda
    auto compare = [&](ssize_t n, uint64_t offset) {
        // A short read means the device ended before the image did.
        if (kest::read_full(flash.get(), found.get(), static_cast<size_t>(n)) != n) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, function, device, error,
                        kest::errno_text(error).c_str());
            return false;
        }
        // The logged offset is where the chunk starts, not the first differing byte. A difference
        // at byte 200000 with a chunk of 131072 logs 0x20000.
        if (std::memcmp(wanted.get(), found.get(), static_cast<size_t>(n)) != 0) {
            kest_syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX", KEST_HERE, function,
                        source, device, static_cast<unsigned long long>(offset));
            return false;
        }
        return true;
    };
    return for_each_chunk(image.get(), source, wanted.get(), chunk, expected, function, compare);
}

int UPDTCopyPinnedFile(const UPDTPackageFile &image, const char *destination, uint64_t length, int chunk) {
    if (image.fd < 0 || !destination || length == 0 || chunk <= 0) return -1;

    kest::UniqueFd out = open_checked(destination, O_WRONLY, __func__);
    if (!out) return -1;
    kest::UniqueMalloc<char> buffer = allocate_chunk(chunk, __func__);
    if (!buffer) return -1;

    // Stops at `length`, not at the end of the file, so any bytes after it are never written. With
    // `length` 300000 and a chunk of 131072, the reads are 131072, 131072 and 37856.
    for (uint64_t done = 0; done < length;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(chunk), length - done));
        // Reading at explicit offsets leaves the descriptor's own file position untouched for
        // anything else using it.
        if (!kest::pread_full(image.fd, buffer.get(), want, static_cast<off_t>(done))) {
            // Shorter than checked: it was cut after the check.
            log_length_mismatch((std::string(gszPackageDir) + "/" + image.name).c_str(), done, length, __func__);
            return -1;
        }
        // A short write is a failure: the device ended before the image did.
        if (kest::platform::device_write(out.get(), buffer.get(), want) != static_cast<ssize_t>(want)) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", KEST_HERE, __func__, destination, error,
                        kest::errno_text(error).c_str());
            return -1;
        }
        done += want;
        gcbProgressDone += static_cast<int64_t>(want);
        UPDTReportFlashProgress();
    }
    return 0;
}

// Hashes the device's first `length` bytes, whatever it holds after them.
int UPDTVerifyDigest(const char *device, uint64_t length, const std::string &sha256, const char *image, int chunk) {
    if (!device || !image || length == 0 || chunk <= 0) return -1;

    kest::UniqueFd flash = open_checked(device, O_RDONLY, __func__);
    if (!flash) return -1;
    kest::UniqueMalloc<char> found = allocate_chunk(chunk, __func__);
    if (!found) return -1;

    kest::Sha256 hash;
    for (uint64_t done = 0; done < length;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(chunk), length - done));
        // A short read means the device ended before `length`.
        if (kest::read_full(flash.get(), found.get(), want) != static_cast<ssize_t>(want)) {
            int error = errno;
            kest_syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KEST_HERE, __func__, device, error,
                        kest::errno_text(error).c_str());
            return -1;
        }
        hash.update(found.get(), want);
        done += want;
        // The read-back also moves the flash progress on, as the writing did.
        gcbProgressDone += static_cast<int64_t>(want);
        UPDTReportFlashProgress();
    }
    // This is a plain string comparison done only once every byte has been read. `sha256` must be
    // in the exact form hash.hex() gives.
    if (hash.hex() != sha256) {
        kest_syslog(LOG_ERR,
                    "%s:%d(%s) compare file [%s] vs [%s] error: the SHA-256 of what was written is not the checked "
                    "image's",
                    KEST_HERE, __func__, image, device);
        return -1;
    }
    return 0;
}
