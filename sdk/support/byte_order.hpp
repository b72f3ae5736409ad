// Internal: reading and writing numbers in an explicit byte order, for
// stored and shared formats.
#pragma once

#include <cstdint>

namespace kest {

// Big-endian: the bytes {0x12, 0x34} give 0x1234. The bytes are promoted to int before the shift,
// and the cast keeps the low 16 bits.
inline uint16_t load_be16(const unsigned char *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

inline void store_be16(unsigned char *bytes, uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
}

// Each byte is widened to uint32_t before the shift, so the top byte's shift by 24 cannot overflow
// a signed int.
inline uint32_t load_be32(const unsigned char *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

inline void store_be32(unsigned char *bytes, uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// Little-endian: the first byte is the lowest, so {0x78, 0x56, 0x34, 0x12} gives 0x12345678.
inline uint32_t load_le32(const unsigned char *bytes) {
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

// This is the inverse of load_le32: each cast keeps only the low eight bits of the shifted value.
inline void store_le32(unsigned char *bytes, uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace kest
