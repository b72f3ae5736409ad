// Ed25519 keys and signatures of package manifests (nettle's ed25519_sha512).
#include <sys/random.h>

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <cerrno>

#include "sdk/support/package_manifest.hpp"

namespace kest::package {

namespace {

// Reads "<kind> <hex>\n" (the newline may be missing) into `bytes`.
bool parse_line(std::string_view text, std::string_view kind, uint8_t *bytes, size_t size, std::string &error) {
    // Only one trailing newline is dropped; anything else after the hex, a second line included,
    // makes the length check in from_hex fail.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Requires the kind, exactly one space, then exactly 2 * size hex digits of either case; bytes
    // may be partly written when a bad digit is found.
    if (text.size() <= kind.size() || text.substr(0, kind.size()) != kind || text[kind.size()] != ' ' ||
        !from_hex(text.substr(kind.size() + 1), bytes, size)) {
        error = "not a line \"" + std::string(kind) + " <" + std::to_string(2 * size) + " hex digits>\"";
        return false;
    }
    return true;
}

constexpr std::string_view kPublicKind = "ed25519-public";
constexpr std::string_view kPrivateKind = "ed25519-private";
constexpr std::string_view kSignatureKind = "ed25519-signature";

}  // namespace

std::string fingerprint(const PublicKey &key) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, key.size(), key.data());
    sha256_digest(&context, sizeof digest, digest);
    // 8 digest bytes give the 16 hex digits.
    return "SHA256:" + to_hex(digest, 8);
}

// getrandom may return fewer bytes than asked, so the loop fills the seed piece by piece; a return
// of 0, or an error other than EINTR, gives false.
bool generate_key(PrivateKey &private_key, PublicKey &public_key) {
    size_t got = 0;
    while (got < private_key.size()) {
        ssize_t n = ::getrandom(private_key.data() + got, private_key.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    public_key = public_key_of(private_key);
    return true;
}

PublicKey public_key_of(const PrivateKey &private_key) {
    PublicKey key;
    ed25519_sha512_public_key(key.data(), private_key.data());
    return key;
}

// nettle's signing call takes the public key too, so it is derived from the seed for each
// signature.
Signature sign(const PrivateKey &private_key, std::string_view message) {
    PublicKey key = public_key_of(private_key);
    Signature signature;
    ed25519_sha512_sign(key.data(), private_key.data(), message.size(),
                        reinterpret_cast<const uint8_t *>(message.data()), signature.data());
    return signature;
}

bool verify(const PublicKey &key, std::string_view message, const Signature &signature) {
    // Only a result of exactly 1 counts as valid.
    return ed25519_sha512_verify(key.data(), message.size(), reinterpret_cast<const uint8_t *>(message.data()),
                                 signature.data()) == 1;
}

// These three write the line format parse_line reads back, trailing newline included.
std::string public_key_text(const PublicKey &key) {
    return std::string(kPublicKind) + " " + to_hex(key.data(), key.size()) + "\n";
}
std::string private_key_text(const PrivateKey &key) {
    return std::string(kPrivateKind) + " " + to_hex(key.data(), key.size()) + "\n";
}
std::string signature_text(const Signature &signature) {
    return std::string(kSignatureKind) + " " + to_hex(signature.data(), signature.size()) + "\n";
}

// Each reader fixes the kind word and the byte count, so a signature line is refused as a key and
// the other way round.
bool parse_public_key(std::string_view text, PublicKey &key, std::string &error) {
    return parse_line(text, kPublicKind, key.data(), key.size(), error);
}
bool parse_private_key(std::string_view text, PrivateKey &key, std::string &error) {
    return parse_line(text, kPrivateKind, key.data(), key.size(), error);
}
bool parse_signature(std::string_view text, Signature &signature, std::string &error) {
    return parse_line(text, kSignatureKind, signature.data(), signature.size(), error);
}

}  // namespace kest::package
