// Internal: the manifest of an update package and its detached signature.
//
// The manifest is a text file in the package directory, one line per file:
//   <SHA-256, 64 lower-case hex digits> <size in bytes, decimal> <name>\n
// separated by single spaces; the name is the rest of the line (image names
// such as "RedBoot Config" hold spaces) and names a file of the package
// directory itself. The signature file holds one line
//   ed25519-signature <128 hex digits>\n
// an Ed25519 signature over the manifest's exact bytes. Key files hold one
// line each, "ed25519-public <64 hex digits>\n" (the public key) or
// "ed25519-private <64 hex digits>\n" (the 32-byte private seed, mode 0600).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest::package {

inline constexpr const char *kManifestName = "MANIFEST";
inline constexpr const char *kSignatureName = "MANIFEST.sig";
// Bounds that keep a damaged or hostile manifest from costing much: no
// package carries more than a dozen files, and a line needs 64 + 21 + name.
inline constexpr size_t kManifestMaxLine = 255;
inline constexpr size_t kManifestMaxEntries = 64;
// Every line of the longest legal length, each with its newline.
inline constexpr size_t kManifestMaxBytes = (kManifestMaxLine + 1) * kManifestMaxEntries;

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
using PublicKey = std::array<uint8_t, kKeySize>;
using PrivateKey = std::array<uint8_t, kKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;

struct ManifestEntry {
    std::string sha256;   // 64 lower-case hex digits
    uint64_t size = 0;
    std::string name;
};

// Reads a manifest's text. Returns true with `entries` in file order, or
// false with `error` saying what is wrong and on which line: a line over
// kManifestMaxLine bytes or without its newline, a missing or malformed
// digest, size or name, a name with "/" or "..", control bytes, or a second
// line for the same name, no entry, or more than kManifestMaxEntries.
bool parse_manifest(std::string_view text, std::vector<ManifestEntry> &entries, std::string &error);

// The manifest line of one entry, newline included.
std::string manifest_line(const ManifestEntry &entry);

// SHA-256 (lower-case hex) and size of the file at `path`, read once in
// large chunks. False with `error` (the errno text) when it cannot be read.
bool file_digest(const std::string &path, std::string &sha256, uint64_t &size, std::string &error);

// The same for an open file, read from its start (its position is left
// alone) up to `limit` bytes (all of it when 0).
bool fd_digest(int fd, uint64_t limit, std::string &sha256, uint64_t &size, std::string &error);

// Lower-case hex of `bytes`, and back (false unless `hex` is exactly twice
// `size` hex digits).
std::string to_hex(const uint8_t *bytes, size_t size);
bool from_hex(std::string_view hex, uint8_t *bytes, size_t size);

// A key's fingerprint for logs and people: "SHA256:" and the first 16 hex
// digits of the SHA-256 of the public key. Never log more of a key than this.
std::string fingerprint(const PublicKey &key);

// A new key pair from the system's random source. False when it gave none.
bool generate_key(PrivateKey &private_key, PublicKey &public_key);
PublicKey public_key_of(const PrivateKey &private_key);

Signature sign(const PrivateKey &private_key, std::string_view message);
bool verify(const PublicKey &key, std::string_view message, const Signature &signature);

// The one-line texts of key and signature files, and their readers (false
// with `error` on anything but exactly that one line).
std::string public_key_text(const PublicKey &key);
std::string private_key_text(const PrivateKey &key);
std::string signature_text(const Signature &signature);
bool parse_public_key(std::string_view text, PublicKey &key, std::string &error);
bool parse_private_key(std::string_view text, PrivateKey &key, std::string &error);
bool parse_signature(std::string_view text, Signature &signature, std::string &error);

}  // namespace kest::package
