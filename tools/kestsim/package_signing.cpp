// The package's manifest and signature, and the key pairs that sign them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/sim/sim_state.hpp"
#include "sdk/support/fd_io.hpp"
#include "sdk/support/package_manifest.hpp"
#include "sdk/support/raii.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"
#include "updater/analysis/check_package.hpp"

namespace fs = std::filesystem;
namespace pkg = kest::package;

namespace kest::kestsim {

namespace {

// A new file only its owner may read, whatever the umask; never replaces one.
bool write_private_file(const fs::path &path, const std::string &text, std::string &error) {
    // O_EXCL refuses any existing file and O_NOFOLLOW refuses a link in the last step. The open
    // mode is still cut by the umask, so fchmod sets 0600 exactly.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The result of close is checked too, so a write error that shows up only at close still
    // fails. Errors short-circuit, and errno comes from the step that failed.
    if (!fd || ::fchmod(fd.get(), 0600) != 0 || !write_full(fd.get(), text.data(), text.size()) || fd.close() != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string read_whole(const fs::path &path, bool &ok) {
    std::optional<std::string> text = sim::read_state(path.string());
    // ok is false when nothing could be read, and the text is then empty.
    ok = text.has_value();
    return text.value_or("");
}

// The file a trusted key gets on the appliance: named after the key itself,
// so keys of the same file name stay apart.
std::string trusted_key_file(const pkg::PublicKey &key) {
    // The file name comes from the hex of the key's first 8 bytes, not from the key file's own
    // name.
    return std::string(kUPDTTrustedKeysDir) + "/" + pkg::to_hex(key.data(), 8) + ".pub";
}

}  // namespace

// The manifest lists the package's regular files except the manifest and the signature. They are
// sorted by name so the same files always give the same text. Each file's digest and size are
// taken, and the text is parsed back before it is written. Returns its first problem, or nothing
// on success.
std::vector<std::string> write_manifest(const std::string &root, const std::string &dir) {
    const fs::path package = prefix(root) + dir;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(package, error)) {
        const std::string name = entry.path().filename().string();
        // is_regular_file follows links, so the is_symlink test is what keeps a link to a file
        // out. Folders are skipped as well.
        if (!entry.is_regular_file() || entry.is_symlink() || name == pkg::kManifestName ||
            name == pkg::kSignatureName)
            continue;
        names.push_back(name);
    }
    // A directory_iterator that fails to open leaves the loop empty, so the failure is reported
    // here after it.
    if (error) return {"cannot list " + package.string() + ": " + error.message()};
    std::sort(names.begin(), names.end());
    std::string manifest;
    for (const std::string &name : names) {
        pkg::ManifestEntry entry{{}, 0, name};
        std::string problem;
        if (!pkg::file_digest((package / name).string(), entry.sha256, entry.size, problem))
            return {"cannot read " + (package / name).string() + ": " + problem};
        manifest += pkg::manifest_line(entry);
    }
    std::vector<pkg::ManifestEntry> entries;
    std::string problem;
    // The text is parsed back so a manifest the package parser would reject is never written.
    if (!pkg::parse_manifest(manifest, entries, problem)) return {"no manifest for this package: " + problem};
    if (!sim::write_state((package / pkg::kManifestName).string(), manifest))
        return {"cannot write " + (package / pkg::kManifestName).string()};
    return {};
}

std::vector<std::string> sign_manifest(const std::string &root, const std::string &dir, const std::string &key_file,
                                       std::string *fingerprint) {
    bool ok = false;
    std::string key_text = read_whole(key_file, ok), error;
    pkg::PrivateKey key;
    // The key's text never goes into a message.
    if (!ok) return {"cannot read the signing key " + key_file};
    // The parser's own message is not passed on.
    if (!pkg::parse_private_key(key_text, key, error)) return {key_file + " is no private key of kestsim keygen"};
    const fs::path package = prefix(root) + dir;
    std::string manifest = read_whole(package / pkg::kManifestName, ok);
    if (!ok) return {"no manifest to sign in " + package.string()};
    // The manifest is signed exactly as it lies on disk, so write_manifest must come first. Any
    // file changed after that no longer matches the manifest.
    if (!sim::write_state((package / pkg::kSignatureName).string(), pkg::signature_text(pkg::sign(key, manifest))))
        return {"cannot write " + (package / pkg::kSignatureName).string()};
    // The fingerprint is optional and is filled in only once the signature is written.
    if (fingerprint) *fingerprint = pkg::fingerprint(pkg::public_key_of(key));
    return {};
}

std::vector<std::string> make_key_pair(const std::string &dir, const std::string &name, KeyPairFiles &files) {
    pkg::PrivateKey private_key;
    pkg::PublicKey public_key;
    // The keys are made before any folder or file is touched, so a lack of random bytes changes
    // nothing on disk.
    if (!pkg::generate_key(private_key, public_key)) return {"the system gave no random bytes for a key"};
    std::error_code ignored;
    // One missing folder is made (and said so); a missing path above it is
    // more likely a typing error than a wish for a tree of folders.
    if (!fs::is_directory(dir, ignored)) {
        // The parent is taken after lexical normalising, so "." and ".." steps in dir are
        // collapsed first.
        const fs::path parent = fs::path(dir).lexically_normal().parent_path();
        if (fs::exists(dir, ignored)) return {dir + " is not a folder"};
        if (!fs::is_directory(parent, ignored))
            return {"no folder " + parent.string() + " to make " + dir + " in: make it first (mkdir -p)"};
        // create_directory makes one level only, as the check above requires.
        if (!fs::create_directory(dir, ignored)) return {"cannot make the folder " + dir + ": " + ignored.message()};
        files.made_folder = true;
    }
    // All of files is filled in before the existence check, so callers can still name the paths
    // when the pair is refused.
    files.private_key = (fs::path(dir) / (name + ".key")).string();
    files.public_key = (fs::path(dir) / (name + ".pub")).string();
    files.fingerprint = pkg::fingerprint(public_key);
    files.appliance_file = trusted_key_file(public_key);
    // Both names are checked before either is written, so a refusal writes nothing.
    if (fs::exists(files.private_key, ignored) || fs::exists(files.public_key, ignored))
        return {"not replacing the key pair " + files.private_key + ", " + files.public_key};
    std::string error;
    // The private key is written first, through write_private_file. A failure on the public key
    // after that leaves the private key file in place.
    if (!write_private_file(files.private_key, pkg::private_key_text(private_key), error)) return {error};
    if (!sim::write_state(files.public_key, pkg::public_key_text(public_key)))
        return {"cannot write " + files.public_key};
    return {};
}

// Any read or parse failure replaces error with one generic message about the file.
std::optional<ContentEdit> trusted_key_edit(const std::string &public_key_file, std::string &error) {
    bool ok = false;
    std::string text = read_whole(public_key_file, ok);
    pkg::PublicKey key;
    if (!ok || !pkg::parse_public_key(text, key, error)) {
        error = public_key_file + " is no public key of kestsim keygen";
        return std::nullopt;
    }
    // The text written is the parsed key rendered again, not the file's own bytes, into the
    // trusted-key file named from the key.
    return ContentEdit{ContentEdit::Kind::kWriteFile, trusted_key_file(key), {}, pkg::public_key_text(key)};
}

}  // namespace kest::kestsim
