// The package's files as they were checked. Anyone who can write the package
// directory (a USB stick, a share, a download folder) may replace, grow or
// link a file at any moment of the run, so every file the run uses is opened
// once, at the check, without following links and without blocking, and
// every later use goes through that descriptor: the plan, the write and the
// system archive never open a package file by name again. The digest is the
// manifest's (or, for a package without one, taken when it was opened), and
// what reaches the flash or the volume is compared with it, not with the
// file, which its owner can still change in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/support/package_manifest.hpp"

// One pinned file of the package.
struct UPDTPackageFile {
    std::string name;
    int fd = -1;         // open read-only; owned by the pinned set
    uint64_t size = 0;   // as the manifest says (or as it was opened)
    std::string sha256;  // 64 lower-case hex digits; read it through UPDTPackageFileDigest
};

// Opens the package directory (`dir` when given, else gszPackageDir by its
// path) and every file of it that the run can use: "VERSION", the images of
// the edition's patch table and "hda1.tgz". With `manifest`, every file it lists is opened and must be
// a plain file of its size and SHA-256, and a used file that stands in the
// directory without being listed refuses the package; without one, each
// used file present is opened and hashed. "VERSION" is copied into a folder
// only this process's user can write, for the analysis to read. Returns 0,
// or -1 with the cause logged ("package refused: ...") and the earlier set
// released.
int UPDTPinPackageFiles(const std::vector<kest::package::ManifestEntry> *manifest, int dir = -1);

// The pinned file `name`, or null when the package does not hold it. A run
// whose check pinned nothing (a test driving one stage) pins the package
// without manifest on first use.
const UPDTPackageFile *UPDTPackageFileFind(const char *name);

// The SHA-256 the file must have: the manifest's, or the one taken when it
// was opened (for a set pinned on first use, taken now). Empty when it
// cannot be read, which no digest matches.
const std::string &UPDTPackageFileDigest(const UPDTPackageFile &file);

// Path of the private copy of the package's "VERSION", or an empty path
// when none was made (the analysis then finds no usable record).
std::string UPDTPackageVersionPath(void);

// Descriptor of the package directory as it was entered (-1 before the
// first pin).
int UPDTPackageDirFd(void);

// Closes every pinned file and removes the private copies.
void UPDTReleasePackageFiles(void);

// Copies the pinned `file` from its start to the open `out`, `file.size`
// bytes, and hashes them on the way. True when every byte was copied and the
// digest is `file.sha256`; false (logged for `function`) otherwise.
bool UPDTCopyPackageFileTo(const UPDTPackageFile &file, int out, const char *function);
