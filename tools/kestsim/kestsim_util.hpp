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

// A directory as the appliance sees it: absolute, and never climbing out of
// the root.
inline bool is_appliance_dir(const std::string &dir) {
    return !dir.empty() && dir.front() == '/' && dir.find("/..") == std::string::npos;
}

// The lines of `text`, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

// Where kestsim keeps its own files in a root, and the flash snapshot there.
inline std::string kestsim_dir(const std::string &root) { return prefix(root) + "/sim/kestsim"; }
inline std::string snapshot_root(const std::string &root) { return kestsim_dir(root) + "/snapshot"; }

}  // namespace kest::kestsim
