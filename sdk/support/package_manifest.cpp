// The package manifest: its reader, its lines and the file digests it lists.
#include "sdk/support/errno_text.hpp"
#include "sdk/support/package_manifest.hpp"

#include <fcntl.h>

#include <nettle/sha2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "sdk/support/fd_io.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sha256.hpp"

namespace kest::package {

namespace {

// True only for a non-empty run of 0-9 and a-f; upper-case digits fail, so each digest has one
// spelling.
bool is_lower_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A name the package directory can hold as a plain file: no path, nothing
// that walks out of the directory, no byte that could fake a log line.
std::string name_problem(std::string_view name) {
    // Checks run in this order and the first hit is the reason given; the name is the rest of the
    // line, so inner spaces pass but edge spaces are refused.
    if (name.empty()) return "no file name";
    if (name.find('/') != std::string_view::npos) return "a file name with \"/\"";
    if (name.find("..") != std::string_view::npos) return "a file name with \"..\"";
    if (name == ".") return "the file name \".\"";
    for (unsigned char byte : name)
        if (byte < 0x20 || byte == 0x7f) return "a control character in the file name";
    if (name.front() == ' ' || name.back() == ' ') return "a file name that begins or ends with a space";
    return {};
}

// Plain decimal with no sign, at most 20 digits (the width of UINT64_MAX); size is written only on
// success.
bool parse_size(std::string_view text, uint64_t &size) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // One spelling per size: "0" passes, "007" is refused.
    if (text.size() > 1 && text[0] == '0') return false;
    uint64_t value = 0;
    for (char digit : text) {
        uint64_t next = value * 10 + static_cast<uint64_t>(digit - '0');
        // Overflow test: for "18446744073709551616" value reaches 1844674407370955161 (equal to
        // UINT64_MAX / 10, so allowed), value * 10 + 6 wraps to 0, and next < value * 10 refuses
        // it.
        if (value > UINT64_MAX / 10 || next < value * 10) return false;
        value = next;
    }
    size = value;
    return true;
}

// Splits on the first two spaces only: digest, size, then the whole rest as name; entry is filled
// only when all three pass.
std::string line_problem(std::string_view line, ManifestEntry &entry) {
    size_t first = line.find(' ');
    if (first == std::string_view::npos) return "missing fields";
    std::string_view digest = line.substr(0, first);
    if (digest.size() != 2 * SHA256_DIGEST_SIZE || !is_lower_hex(digest))
        return "not a SHA-256 digest (64 lower-case hex digits)";
    size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return "missing fields";
    uint64_t size = 0;
    // A double space after the digest gives an empty size field, refused here.
    if (!parse_size(line.substr(first + 1, second - first - 1), size)) return "not a size in bytes";
    std::string_view name = line.substr(second + 1);
    if (std::string problem = name_problem(name); !problem.empty()) return problem;
    entry = {std::string(digest), size, std::string(name)};
    return {};
}

}  // namespace

// Walks the text one newline-terminated line at a time, numbered from 1 for messages, and stops at
// the first problem; on false, entries may still hold the earlier lines' entries.
bool parse_manifest(std::string_view text, std::vector<ManifestEntry> &entries, std::string &error) {
    entries.clear();
    // Names seen so far, so a repeated name is refused at its second line.
    std::set<std::string, std::less<>> names;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        size_t end = text.find('\n');
        // The last line has no newline: reported as too long when over the limit, otherwise as cut
        // short.
        if (end == std::string_view::npos) {
            error =
                where + (text.size() > kManifestMaxLine ? "longer than " + std::to_string(kManifestMaxLine) + " bytes"
                                                        : "cut short (no newline)");
            return false;
        }
        // end is the line length without its newline, so 255 bytes pass and 256 are refused.
        if (end > kManifestMaxLine) {
            error = where + "longer than " + std::to_string(kManifestMaxLine) + " bytes";
            return false;
        }
        // Tested before the line is parsed, so with 64 entries stored any further line,
        // well-formed or not, is reported as one file too many.
        if (entries.size() == kManifestMaxEntries) {
            error = "more than " + std::to_string(kManifestMaxEntries) + " files";
            return false;
        }
        ManifestEntry entry;
        if (std::string problem = line_problem(text.substr(0, end), entry); !problem.empty()) {
            error = where + problem;
            return false;
        }
        if (!names.insert(entry.name).second) {
            error = where + "a second line for [" + entry.name + "]";
            return false;
        }
        entries.push_back(std::move(entry));
        text.remove_prefix(end + 1);
    }
    if (entries.empty()) {
        error = "no file listed";
        return false;
    }
    return true;
}

std::string manifest_line(const ManifestEntry &entry) {
    return entry.sha256 + " " + std::to_string(entry.size) + " " + entry.name + "\n";
}

std::string to_hex(const uint8_t *bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0xAB gives "ab".
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

bool from_hex(std::string_view hex, uint8_t *bytes, size_t size) {
    if (hex.size() != 2 * size) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Upper case is accepted here; manifest digests are held to lower case by is_lower_hex
        // instead.
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < size; ++i) {
        int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool file_digest(const std::string &path, std::string &sha256, uint64_t &size, std::string &error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        error = kest::errno_text(errno).c_str();
        return false;
    }
    return fd_digest(fd.get(), 0, sha256, size, error);
}

bool fd_digest(int fd, uint64_t limit, std::string &sha256, uint64_t &size, std::string &error) {
    Sha256 hash;
    constexpr size_t kChunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    size = 0;
    for (;;) {
        size_t want = kChunk;
        // limit 0 means no cap; with limit 100000 the reads ask for 65536, then 34464, then want
        // is 0 and the loop ends.
        if (limit != 0 && limit - size < want) want = static_cast<size_t>(limit - size);
        if (want == 0) break;
        ssize_t n = ::pread(fd, chunk.get(), want, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = kest::errno_text(errno).c_str();
            return false;
        }
        // End of file before limit still succeeds, with size the bytes actually read.
        if (n == 0) break;
        hash.update(chunk.get(), static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    sha256 = hash.hex();
    return true;
}

}  // namespace kest::package
