// Internal: requests about one network interface, made on an IPv4 datagram
// socket through the platform layer.
#pragma once

#include <net/if.h>

#include <cstddef>

#include "sdk/support/raii.hpp"

namespace kest::net {

// Longest interface name the library accepts.
inline constexpr size_t kMaxNameLength = 16;

// An IPv4 datagram socket for interface requests. When none can be opened,
// sets 0x8000 at the caller's position `file`, `line` (pass KEST_HERE) and
// returns an empty guard.
UniqueFd open_request_socket(const char *file, int line);

// A request naming the interface `name` (at most kMaxNameLength bytes are
// copied, never past ifr_name).
ifreq interface_request(const char *name);

// Sets the library error code for a failed request: 0x0600 when the
// interface does not exist, else 0x8000. Give it the caller's position.
void set_request_error(int error, const char *file, int line);

}  // namespace kest::net
