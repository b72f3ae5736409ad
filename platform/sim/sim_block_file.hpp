// Flash contents read a block at a time: a 96 MiB flash, its snapshot and
// the package's images are compared without holding any of them whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/support/raii.hpp"

namespace kest::sim {

// The block size of every streamed comparison: big enough that the calls
// cost nothing next to the bytes, small enough that a few buffers stay in
// the cache.
inline constexpr size_t kScanBlock = 128 * 1024;

// A file read in blocks, seen as at least `min_length` bytes long: bytes
// past its end read as erased (0xFF), as a disk-on-chip partition whose
// device file dd cut short reads. A missing file, or anything but a regular
// file, reads as empty (and `present()` tells which).
class BlockFile {
public:
    BlockFile() = default;
    explicit BlockFile(const std::string &path, uint64_t min_length = 0);

    bool present() const { return present_; }
    // The bytes the file holds (its size on disk).
    uint64_t stored() const { return stored_; }
    // The bytes it reads as: its size, or `min_length` when that is more.
    uint64_t length() const { return length_; }
    // Fills `buffer` with the `count` bytes at `offset` (within length());
    // false when the file cannot be read there.
    bool read(uint64_t offset, char *buffer, size_t count) const;

private:
    UniqueFd fd_;
    bool present_ = false;
    uint64_t stored_ = 0, length_ = 0;
};

// True when every byte of `bytes` is erased (0xFF).
bool all_erased(const char *bytes, size_t count);

// The first offset at which two files differ (a shorter one differs where
// it ends), or nothing when they hold the same bytes. An unreadable block
// counts as a difference at its start.
std::optional<uint64_t> first_difference(const BlockFile &a, const BlockFile &b);

}  // namespace kest::sim
