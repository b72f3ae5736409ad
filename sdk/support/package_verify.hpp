// Internal: the checks an update package must pass before anything of it is
// used or run: the policy, the trusted keys, the manifest and its signature,
// and each listed file against the manifest. Shared by the updater's own
// check and by KESTPackageVerify, so both decide alike.
#pragma once

#include <string>
#include <vector>

#include "sdk/support/package_manifest.hpp"
#include "sdk/support/raii.hpp"

namespace kest::package {

// Public keys of the package signers this appliance trusts: one
// "ed25519-public <hex>" file per key, named *.pub.
inline constexpr const char *kTrustedKeysDir = "/etc.defaults/update_keys";
// Key of "/etc.defaults/kestinfo.conf" that says whether every package must
// be signed.
inline constexpr const char *kRequireSignedKey = "update_require_signed";

enum class Verdict { kGood, kDamaged, kNotSigned };

// What the manifest and signature check found.
struct SignatureCheck {
    Verdict verdict = Verdict::kGood;
    std::string reason;                  // for a refusal, and for the log
    bool has_manifest = false;
    std::vector<ManifestEntry> entries;  // the manifest's, when it has one
    std::string signer;                  // "SHA256:... [file]" of the key that signed
};

// Reads "MANIFEST" and "MANIFEST.sig" of the package folder open as `dir`
// and decides by the installed keys and the policy: without keys only an
// explicit "yes" ("true", "1", "on"; any case, blanks ignored) asks for a
// signature; with keys only an explicit "no" ("false", "0", "off") lets a
// package without manifest in, and a manifest must always be signed by one
// of them; any other value of the policy asks for a signature (and is
// logged). Every refusal says why in `reason`.
SignatureCheck check_signature(int dir);

// Opens the listed file `entry` of the package folder `dir` as a plain file
// (no link followed, no wait on a FIFO or device) and checks its size and
// SHA-256. True with the open file in `*kept` (when given); false with
// `reason` ("file [zImage] holds 4999 bytes, the manifest says 5000", ...).
bool check_listed_file(int dir, const ManifestEntry &entry, UniqueFd *kept, std::string &reason);

// Whether every one of `names` that stands in the package folder `dir` (as
// anything, a link too) is listed in `entries`. False with `reason`
// ("file [vendor] is not in the manifest") for the first that is not.
bool all_listed(int dir, const std::vector<ManifestEntry> &entries, const std::vector<std::string> &names,
                std::string &reason);

}  // namespace kest::package
