/*
 * Decides whether an update package folder may be used. check_signature loads the trusted keys,
 * settles the policy from their count and the config value, then reads, parses and verifies the
 * manifest; check_listed_file and all_listed compare the folder's files with its entries.
 * KESTPackageVerify opens the folder once and runs these in that order, turning the first refusal
 * into a library error and a reason text.
 */
#include "sdk/support/errno_text.hpp"
#include "sdk/support/package_verify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/package.h>

#include "sdk/support/error.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"

namespace kest::package {
namespace {

struct TrustedKey {
    std::string file;
    PublicKey key;
};

// The whole of a small plain file of `dir` (no link followed, no wait), or
// false when it is missing (`*missing` set), not a plain file, larger than
// `limit` or unreadable.
bool read_small_file(int dir, const char *name, size_t limit, std::string &text, bool *missing) {
    *missing = false;
    // O_NONBLOCK keeps a FIFO from blocking the open, O_NOFOLLOW refuses a link, and only ENOENT
    // counts as missing.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        *missing = errno == ENOENT;
        return false;
    }
    struct stat status;
    // fstat on the opened descriptor, so the type and size checked belong to the file actually
    // read.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > limit)
        return false;
    text.resize(static_cast<size_t>(status.st_size));
    return read_full(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Without the key, or when the lookup returns 0 or less, the default follows keys_installed:
// required exactly when some *.pub is present.
bool signature_required(bool keys_installed) {
    char value[64] = "";
    if (KLIBFileGetKeyValue("/etc.defaults/kestinfo.conf", kRequireSignedKey, value, sizeof value, 0) <= 0)
        return keys_installed;
    std::string policy = value;
    // Trims blanks and lower-cases, so " Yes\t" reads as "yes"; an all-blank value trims to empty
    // and falls to the logged case below.
    policy.erase(0, policy.find_first_not_of(" \t"));
    policy.erase(policy.find_last_not_of(" \t") + 1);
    for (char &c : policy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *on : {"yes", "true", "1", "on"})
        if (policy == on) return true;
    for (const char *off : {"no", "false", "0", "off"})
        if (policy == off) return false;
    kest_syslog(LOG_ERR, "%s(%d): %s=[%s] is not yes or no: signed packages required", __func__, __LINE__,
                kRequireSignedKey, value);
    // Unknown values end up requiring a signature.
    return true;
}

// Every *.pub file of the trusted-keys folder, in name order; one that
// cannot be read is logged and left out, but still counts as installed.
std::vector<TrustedKey> trusted_keys(int *installed) {
    std::vector<TrustedKey> keys;
    *installed = 0;
    UniqueDir folder(::opendir(kTrustedKeysDir));
    if (!folder) return keys;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(folder.get())) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0) names.push_back(name);
    }
    // Sorted so the key order, and so which key is named as signer when several verify, does not
    // depend on readdir.
    std::sort(names.begin(), names.end());
    UniqueFd dir(::open(kTrustedKeysDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string &name : names) {
        // Counted before reading, so an unusable key still counts as installed: the default then
        // asks for a signature and, with no usable key, the package is refused.
        ++*installed;
        std::string text, error;
        bool missing = false;
        TrustedKey trusted{name, {}};
        // A read failure leaves error empty, which the log turns into "cannot read it".
        if (!read_small_file(dir.get(), name.c_str(), 256, text, &missing) ||
            !parse_public_key(text, trusted.key, error)) {
            kest_syslog(LOG_ERR, "%s(%d): trusted key [%s] is unusable: %s", __func__, __LINE__, name.c_str(),
                        error.empty() ? "cannot read it" : error.c_str());
            continue;
        }
        keys.push_back(trusted);
    }
    return keys;
}

SignatureCheck refusal(Verdict verdict, std::string reason) {
    SignatureCheck check;
    check.verdict = verdict;
    check.reason = std::move(reason);
    return check;
}

}  // namespace

SignatureCheck check_signature(int dir) {
    int installed = 0;
    const std::vector<TrustedKey> keys = trusted_keys(&installed);
    // Keys are loaded first because the policy's default depends on whether any are installed.
    const bool required = signature_required(installed > 0);
    std::string manifest, error;
    bool missing = false;
    if (!read_small_file(dir, kManifestName, kManifestMaxBytes, manifest, &missing)) {
        // No manifest and no signature required: the default check, kGood without has_manifest,
        // which KESTPackageVerify accepts.
        if (missing && !required) return {};
        if (missing)
            return refusal(Verdict::kNotSigned,
                           std::string("manifest ") + kManifestName + " missing, and signed packages are required");
        return refusal(Verdict::kDamaged,
                       std::string("manifest ") + kManifestName + " unreadable, not a plain file or too large");
    }
    SignatureCheck check;
    check.has_manifest = true;
    // A malformed manifest is refused even when no signature is required.
    if (!parse_manifest(manifest, check.entries, error)) return refusal(Verdict::kDamaged, "manifest: " + error);
    // Only with no keys and no requirement are the entries returned unsigned; with keys and the
    // policy "no", a present manifest still goes on to the signature.
    if (installed == 0 && !required) {
        kest_syslog(LOG_ERR, "%s(%d): no trusted keys installed: package signature not checked", __func__, __LINE__);
        return check;
    }
    if (keys.empty())
        return refusal(Verdict::kNotSigned,
                       std::string("signed packages required, but no usable key in ") + kTrustedKeysDir);
    std::string text;
    Signature signature;
    // 1024 bytes is ample: the signature line is 147 bytes.
    if (!read_small_file(dir, kSignatureName, 1024, text, &missing))
        return refusal(Verdict::kNotSigned,
                       std::string("not signed (") + kSignatureName + (missing ? " missing)" : " unreadable)"));
    if (!parse_signature(text, signature, error))
        return refusal(Verdict::kNotSigned, "signature unusable: " + error);
    // Keys are tried in name order against the exact manifest bytes read above; the first that
    // verifies is the signer.
    for (const TrustedKey &trusted : keys) {
        if (!verify(trusted.key, manifest, signature)) continue;
        check.signer = fingerprint(trusted.key) + " [" + trusted.file + "]";
        kest_syslog(LOG_ERR, "%s(%d): package signed by trusted key %s", __func__, __LINE__, check.signer.c_str());
        return check;
    }
    return refusal(Verdict::kNotSigned, "the signature was not made over this manifest by any of " +
                                            std::to_string(keys.size()) + " trusted keys");
}

bool check_listed_file(int dir, const ManifestEntry &entry, UniqueFd *kept, std::string &reason) {
    UniqueFd fd(::openat(dir, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "file [" + entry.name + "] missing or not a plain file";
        return false;
    }
    // The size from fstat is compared before hashing, so a file of the wrong length is refused
    // without reading it.
    if (static_cast<uint64_t>(status.st_size) != entry.size) {
        reason = "file [" + entry.name + "] holds " + std::to_string(status.st_size) + " bytes, the manifest says " +
                 std::to_string(entry.size);
        return false;
    }
    std::string digest, error;
    uint64_t size = 0;
    if (!fd_digest(fd.get(), 0, digest, size, error)) {
        reason = "file [" + entry.name + "] unreadable: " + error;
        return false;
    }
    // The bytes hashed are compared with the manifest size again, so a file that changed length
    // after fstat is refused too.
    if (size != entry.size || digest != entry.sha256) {
        reason = "file [" + entry.name + "] does not match its SHA-256 in the manifest";
        return false;
    }
    // On success the descriptor moves to *kept; otherwise it closes on return.
    if (kept) *kept = std::move(fd);
    return true;
}

bool all_listed(int dir, const std::vector<ManifestEntry> &entries, const std::vector<std::string> &names,
                std::string &reason) {
    for (const std::string &name : names) {
        struct stat status;
        bool listed = std::any_of(entries.begin(), entries.end(),
                                  [&](const ManifestEntry &entry) { return entry.name == name; });
        // An unlisted name passes only when fstatat cannot find it; AT_SYMLINK_NOFOLLOW makes a
        // link, even a dangling one, count as present.
        if (!listed && ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            reason = "file [" + name + "] is not in the manifest";
            return false;
        }
    }
    return true;
}

}  // namespace kest::package

namespace pkg = kest::package;

int KESTPackageVerify(const char *szDir, char *szReason, int cbReason) {
    std::string reason;
    // Copies the reason, cut to cbReason - 1 bytes by snprintf, records the error code and gives
    // -1.
    auto fail = [&](int code, const std::string &why) {
        if (szReason && cbReason > 0) std::snprintf(szReason, static_cast<size_t>(cbReason), "%s", why.c_str());
        KEST_ERR(code);
        return -1;
    };
    if (szReason && cbReason > 0) szReason[0] = '\0';
    if (!szDir) return fail(ERR_KLIB_BAD_PARAMETER, "no package folder given");
    kest::UniqueFd dir(::open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(ERR_KLIB_OPEN, std::string("cannot open ") + szDir + ": " + kest::errno_text(errno).c_str());
    pkg::SignatureCheck check = pkg::check_signature(dir.get());
    // Damaged and unsigned packages both report ERR_KLIB_MALFORMED; reason tells them apart.
    if (check.verdict != pkg::Verdict::kGood) return fail(ERR_KLIB_MALFORMED, check.reason);
    if (!check.has_manifest) return 0;  // as the updater takes it: the policy lets it in unchecked
    // Files are checked in manifest order and the first failure stops; with no kept pointer each
    // descriptor closes after its check.
    for (const pkg::ManifestEntry &entry : check.entries)
        if (!pkg::check_listed_file(dir.get(), entry, nullptr, reason)) return fail(ERR_KLIB_MALFORMED, reason);
    // What runs first, and what the update writes, must be listed.
    if (!pkg::all_listed(dir.get(), check.entries,
                         {"updater", "VERSION", "hda1.tgz", "RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz", "vendor",
                          "kestcfg", "RedBoot Config", "FIS Directory"},
                         reason))
        return fail(ERR_KLIB_MALFORMED, reason);
    return 0;
}
