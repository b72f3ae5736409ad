// Internal: making a created, renamed or removed name last.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "sdk/support/raii.hpp"

namespace kest {

// Syncs the folder `dir`: a name created, renamed or removed in it only
// survives a power loss once its folder is synced. False when it failed.
inline bool sync_dir(const std::string &dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

// The folder of `path` ("." for a bare name).
inline std::string parent_dir(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kest
