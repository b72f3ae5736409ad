/*
 * Reads a file as its bytes followed by erased 0xFF bytes up to a minimum length, and compares
 * such files kScanBlock bytes at a time. The constructor records the size on disk and the padded
 * length. read serves the stored part with pread_full and fills the rest with 0xFF.
 * first_difference walks two files side by side through one pair of reused buffers, and all_erased
 * compares against one shared block of 0xFF.
 */
#include "platform/sim/sim_block_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sdk/support/fd_io.hpp"

namespace kest::sim {

namespace {

// One block of erased bytes to compare with.
const char *erased_block() {
    // Built on first use and kept for the whole run; C++ runs this initialisation once, even if
    // several threads call at the same time.
    static const auto block = [] {
        auto bytes = std::make_unique<char[]>(kScanBlock);
        std::memset(bytes.get(), 0xFF, kScanBlock);
        return bytes;
    }();
    return block.get();
}

}  // namespace

BlockFile::BlockFile(const std::string &path, uint64_t min_length)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    present_ = fd_ && ::fstat(fd_.get(), &status) == 0;
    if (present_ && S_ISREG(status.st_mode)) {
        stored_ = static_cast<uint64_t>(status.st_size);
        // The kernel reads the whole file once, ahead of us.
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        // A directory or device is closed and read as if missing: stored_ stays 0, so every byte
        // up to min_length reads as 0xFF.
        fd_.reset();
    }
    // For example, a 1000-byte file opened with min_length 4096 reads as 4096 bytes, the last 3096
    // of them 0xFF.
    length_ = std::max(stored_, min_length);
}

bool BlockFile::read(uint64_t offset, char *buffer, size_t count) const {
    // Nothing to read is no failure, wherever it lies: a side-by-side scan asks
    // a file that has already ended for zero bytes.
    if (count == 0) return true;
    if (offset + count > length_) return false;
    // Example: stored_ 1000, offset 900, count 200 gives 100 bytes from the file and 100 filled
    // with 0xFF; an offset at or past stored_ takes nothing from the file.
    size_t stored = offset < stored_ ? static_cast<size_t>(std::min<uint64_t>(count, stored_ - offset)) : 0;
    if (stored && !pread_full(fd_.get(), buffer, stored, static_cast<off_t>(offset))) return false;
    std::memset(buffer + stored, 0xFF, count - stored);
    return true;
}

bool all_erased(const char *bytes, size_t count) {
    for (size_t at = 0; at < count; at += kScanBlock) {
        size_t part = std::min(kScanBlock, count - at);
        if (std::memcmp(bytes + at, erased_block(), part) != 0) return false;
    }
    return true;
}

std::optional<uint64_t> first_difference(const BlockFile &a, const BlockFile &b) {
    auto buffers = std::make_unique<char[]>(2 * kScanBlock);
    char *in_a = buffers.get(), *in_b = buffers.get() + kScanBlock;
    const uint64_t common = std::min(a.length(), b.length());
    for (uint64_t offset = 0; offset < common; offset += kScanBlock) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(kScanBlock, common - offset));
        // A failed read is reported as a difference at this block's first byte.
        if (!a.read(offset, in_a, count) || !b.read(offset, in_b, count)) return offset;
        if (std::memcmp(in_a, in_b, count) == 0) continue;
        return offset + static_cast<uint64_t>(std::mismatch(in_a, in_a + count, in_b).first - in_a);
    }
    // Equal up to the shorter length: the shorter file is taken to differ where it ends.
    if (a.length() != b.length()) return common;
    return std::nullopt;
}

}  // namespace kest::sim
