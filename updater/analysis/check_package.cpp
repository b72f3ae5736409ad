#include "updater/analysis/check_package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <kest/file.h>

#include "sdk/support/fd_io.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/package_manifest.hpp"
#include "sdk/support/raii.hpp"
#include "updater/run/finish_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace pkg = kest::package;

namespace {

constexpr const char *kDamaged = "The update package is damaged or incomplete. Please download it again.";
constexpr const char *kNotSigned =
    "The update package is not signed by the maker of your Vaultor. Please download the update from the maker again.";

struct TrustedKey {
    std::string file;
    pkg::PublicKey key;
};

std::string package_path(const std::string &name) { return std::string(gszPackageDir) + "/" + name; }

// The whole of a small regular file (not followed through a link), or false
// when it is missing (`*missing` set), not a plain file, larger than `limit`
// or unreadable.
bool read_small_file(const std::string &path, size_t limit, std::string &text, bool *missing) {
    *missing = false;
    kest::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        *missing = errno == ENOENT;
        return false;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > limit)
        return false;
    text.resize(static_cast<size_t>(status.st_size));
    return kest::read_full(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool signature_required() {
    char value[16] = "";
    return KLIBFileGetKeyValue("/etc.defaults/kestinfo.conf", kUPDTRequireSignedKey, value, sizeof value, 0) > 0 &&
           strcasecmp(value, "yes") == 0;
}

// Every *.pub file of the trusted-keys folder, in name order; one that
// cannot be read is logged and left out, but still counts as installed.
std::vector<TrustedKey> trusted_keys(int *installed) {
    std::vector<TrustedKey> keys;
    *installed = 0;
    kest::UniqueDir dir(::opendir(kUPDTTrustedKeysDir));
    if (!dir) return keys;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        ++*installed;
        std::string text, error;
        bool missing = false;
        TrustedKey trusted{name, {}};
        if (!read_small_file(std::string(kUPDTTrustedKeysDir) + "/" + name, 256, text, &missing) ||
            !pkg::parse_public_key(text, trusted.key, error)) {
            kest_syslog(LOG_ERR, "%s(%d): trusted key [%s] is unusable: %s", __func__, __LINE__, name.c_str(),
                        error.empty() ? "cannot read it" : error.c_str());
            continue;
        }
        keys.push_back(trusted);
    }
    return keys;
}

// Whether the manifest carries a good signature of a trusted key (the
// refusal is logged).
bool signature_good(const std::string &manifest, bool required) {
    int installed = 0;
    std::vector<TrustedKey> keys = trusted_keys(&installed);
    if (installed == 0 && !required) {
        kest_syslog(LOG_ERR, "%s(%d): no trusted keys installed: package signature not checked", __func__, __LINE__);
        return true;
    }
    if (keys.empty()) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: signed packages required, but no usable key in %s", __func__,
                    __LINE__, kUPDTTrustedKeysDir);
        return false;
    }
    std::string text, error;
    bool missing = false;
    pkg::Signature signature;
    if (!read_small_file(package_path(pkg::kSignatureName), 1024, text, &missing)) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: not signed (%s %s)", __func__, __LINE__, pkg::kSignatureName,
                    missing ? "missing" : "unreadable");
        return false;
    }
    if (!pkg::parse_signature(text, signature, error)) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: signature unusable: %s", __func__, __LINE__, error.c_str());
        return false;
    }
    for (const TrustedKey &trusted : keys) {
        if (!pkg::verify(trusted.key, manifest, signature)) continue;
        kest_syslog(LOG_ERR, "%s(%d): package signed by trusted key %s [%s]", __func__, __LINE__,
                    pkg::fingerprint(trusted.key).c_str(), trusted.file.c_str());
        return true;
    }
    kest_syslog(LOG_ERR,
                "%s(%d): package refused: the signature was not made over this manifest by any of %zu trusted keys",
                __func__, __LINE__, keys.size());
    return false;
}

// Whether every listed file is a plain file of the package with its size
// and digest, and every file the update would use is listed.
bool contents_good(const std::vector<pkg::ManifestEntry> &entries) {
    for (const pkg::ManifestEntry &entry : entries) {
        const std::string path = package_path(entry.name);
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] missing or not a plain file", __func__, __LINE__,
                        entry.name.c_str());
            return false;
        }
        if (static_cast<uint64_t>(status.st_size) != entry.size) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] holds %lld bytes, the manifest says %llu",
                        __func__, __LINE__, entry.name.c_str(), static_cast<long long>(status.st_size),
                        static_cast<unsigned long long>(entry.size));
            return false;
        }
        std::string digest, error;
        uint64_t size = 0;
        if (!pkg::file_digest(path, digest, size, error)) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] unreadable: %s", __func__, __LINE__,
                        entry.name.c_str(), error.c_str());
            return false;
        }
        if (size != entry.size || digest != entry.sha256) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] does not match its SHA-256 in the manifest",
                        __func__, __LINE__, entry.name.c_str());
            return false;
        }
    }
    std::vector<std::string> used = {"VERSION", kUPDTSystemArchive};
    for (int index = 0; index < giPartitionCount && gPatchTable[index].file[0]; ++index)
        used.emplace_back(gPatchTable[index].file);
    for (const std::string &name : used) {
        struct stat status;
        if (::lstat(package_path(name).c_str(), &status) != 0) continue;
        bool listed = std::any_of(entries.begin(), entries.end(),
                                  [&](const pkg::ManifestEntry &entry) { return entry.name == name; });
        if (!listed) {
            kest_syslog(LOG_ERR, "%s(%d): package refused: file [%s] is not in the manifest", __func__, __LINE__,
                        name.c_str());
            return false;
        }
    }
    return true;
}

int refuse(const char *message) {
    UPDTSetExtraMessage(message);
    return kUPDTPackageRefused;
}

}  // namespace

int UPDTCheckPackage(void) {
    const bool required = signature_required();
    std::string manifest, error;
    bool missing = false;
    if (!read_small_file(package_path(pkg::kManifestName), pkg::kManifestMaxBytes, manifest, &missing)) {
        if (missing && !required) return 0;
        kest_syslog(
            LOG_ERR, "%s(%d): package refused: manifest %s %s", __func__, __LINE__, pkg::kManifestName,
            missing ? "missing, and signed packages are required" : "unreadable, not a plain file or too large");
        return refuse(missing ? kNotSigned : kDamaged);
    }
    std::vector<pkg::ManifestEntry> entries;
    if (!pkg::parse_manifest(manifest, entries, error)) {
        kest_syslog(LOG_ERR, "%s(%d): package refused: manifest: %s", __func__, __LINE__, error.c_str());
        return refuse(kDamaged);
    }
    if (!signature_good(manifest, required)) return refuse(kNotSigned);
    if (!contents_good(entries)) return refuse(kDamaged);
    kest_syslog(LOG_ERR, "%s(%d): package checked: %zu files match the manifest", __func__, __LINE__, entries.size());
    return 0;
}
