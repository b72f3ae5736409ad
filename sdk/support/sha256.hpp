// Internal: SHA-256 fed piece by piece, for hashing data while it is copied
// or read back (one pass over the bytes instead of a second read).
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kest {

class Sha256 {
public:
    Sha256() { sha256_init(&context_); }
    void update(const void *bytes, size_t size) {
        sha256_update(&context_, size, static_cast<const uint8_t *>(bytes));
    }
    // The digest as 64 lower-case hex digits; the hash starts afresh.
    std::string hex() {
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        text.reserve(2 * sizeof digest);
        for (uint8_t byte : digest) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0x0f];
        }
        return text;
    }

private:
    sha256_ctx context_;
};

}  // namespace kest
