// Internal: opening an MTD partition for a request that changes it.
#pragma once

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include "sdk/support/raii.hpp"

namespace kest::mtd {

// Opens `device` read-write. On failure logs it for `function` at `line`,
// sets the library error code and returns an empty descriptor.
UniqueFd open_for_change(const char *function, int line, const char *device);

// Opens `device` read-write and reads its geometry into `whole`, the region
// {0, size} that covers the whole partition. On failure logs it for
// `function` at `line`, sets the library error code and returns an empty
// descriptor.
UniqueFd open_whole(const char *function, int line, const char *device, erase_info_user &whole);

}  // namespace kest::mtd
