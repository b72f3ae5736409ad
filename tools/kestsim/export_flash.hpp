// The simulated flash as one image of the whole chip, for tools that read a
// real flash: a kernel's RedBoot parser, a flash programmer.
#pragma once

#include <string>
#include <vector>

namespace kest::kestsim {

// Writes to `file` the whole flash of the appliance root `root`: every
// partition's bytes at its offset from the flash's first byte, 0xFF where no
// partition lies. Returns the problems that stopped it (no FIS flash, a
// partition outside the flash or overlapping another, a device file that
// cannot be read, the file that cannot be written); empty when written.
std::vector<std::string> export_flash(const std::string &root, const std::string &file);

}  // namespace kest::kestsim
