// Writing an image to a flash device and reading it back, chunk by chunk,
// with the flash progress advanced as bytes pass.
// Used only inside updater/flash.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/analysis/package_files.hpp"

// Copies the whole of `source` to `destination` (opened for writing, not
// truncated) in chunks of `chunk` bytes. A length other than `expected` is
// logged but not a failure. Returns 0, or -1 for a null path, an `expected`
// or `chunk` of 0, or a failed open, allocation, read or write (logged).
int UPDTCopyFile(const char *source, const char *destination, uint64_t expected, int chunk);

// Compares the whole of `source` with the start of `device`, in chunks of
// `chunk` bytes. A length other than `expected` is logged but not a failure.
// Returns 0, or -1 for the same argument and I/O failures as UPDTCopyFile, a
// device that ends early, or differing bytes (logged with the chunk's offset).
int UPDTVerifyFile(const char *source, const char *device, uint64_t expected, int chunk);

// Writes the first `length` bytes of the pinned package file `image` (read
// at offsets, whatever else reads it) to `destination` in chunks of `chunk`
// bytes. Returns 0, or -1 (logged) for a failed open, allocation, read or
// write, or an image that ends before `length`.
int UPDTCopyPinnedFile(const UPDTPackageFile &image, const char *destination, uint64_t length, int chunk);

// Reads the first `length` bytes of `device` back in chunks of `chunk` bytes
// and compares their SHA-256 with `sha256`, what the package check vouched
// for: whatever changed the image after the check, the flash must hold what
// was checked. Returns 0, or -1 (logged, naming `image`) on a read failure,
// an early end or another digest.
int UPDTVerifyDigest(const char *device, uint64_t length, const std::string &sha256, const char *image, int chunk);
