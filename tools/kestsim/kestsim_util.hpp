// Internal: small helpers shared by kestsim's library files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_state.hpp"

namespace kest::kestsim {

// The root as a prefix for appliance paths: no trailing slash ("/" gives "").
inline std::string prefix(const std::string &root) { return sim::root_prefix(root); }

inline std::string hex(uint64_t value, int digits = 8) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Why `dir` cannot be a package directory, or empty when it can. kestsim
// replaces a package directory whole, so it must lie inside one of the
// appliance's volume folders ("/volume1/upd@te"): absolute, below
// "/volumeN", without "." or ".." steps, and, on the host, still inside
// ROOT's volume folder once links are followed.
std::string package_dir_problem(const std::string &root, const std::string &dir);

// "1 byte", "2 bytes".
inline std::string count_of(long long count, const std::string &noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The lines of `text`, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// Where kestsim keeps its own files in a root, and the flash snapshot there.
inline std::string kestsim_dir(const std::string &root) { return prefix(root) + "/sim/kestsim"; }
inline std::string snapshot_root(const std::string &root) { return kestsim_dir(root) + "/snapshot"; }

}  // namespace kest::kestsim
