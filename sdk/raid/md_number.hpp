// Internal: the md array number a RAID device path names.
#pragma once

namespace kest::raid {

// Reads N from a path "/dev/mdN". False when the path names no md device: the
// failure is then logged and 0xBE00 set at the caller's position `file`,
// `line` (pass KEST_HERE).
bool md_number(const char *path, int &number, const char *file, int line);

}  // namespace kest::raid
