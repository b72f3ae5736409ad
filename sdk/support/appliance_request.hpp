// Internal: the encoding of device request numbers on the appliance's
// PowerPC kernel, so that every request the library makes can be checked at
// compile time, on whatever machine it is built, against the argument it
// hands over. PowerPC packs a request as 3 bits of direction (1 none, 2 the
// kernel writes, 4 the kernel reads), 13 bits of argument size, 8 bits of
// type and 8 bits of number; the sizes are those of the appliance's 32-bit
// ABI.
#pragma once

#include <cstdint>

namespace kest::appliance {

inline constexpr unsigned kRequestNone = 1;
inline constexpr unsigned kRequestOut = 2;  // the kernel writes the argument
inline constexpr unsigned kRequestIn = 4;   // the kernel reads the argument

constexpr unsigned request_direction(uint32_t request) { return request >> 29; }
constexpr uint32_t request_size(uint32_t request) { return (request >> 16) & 0x1fff; }
constexpr unsigned request_type(uint32_t request) { return (request >> 8) & 0xff; }

constexpr uint32_t request(unsigned direction, unsigned type, unsigned number, uint32_t size) {
    return (uint32_t{direction} << 29) | (size << 16) | (uint32_t{type} << 8) | number;
}

// Pointers and longs of the appliance's ABI: some of its kernel's request
// numbers encode the size of a pointer rather than of what it points to.
inline constexpr uint32_t kPointerSize = 4;

}  // namespace kest::appliance
