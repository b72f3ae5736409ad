/*
 * Reads and writes the simulated kernel's text state files, either as whole content, as words, as
 * lines, or as one word list per line for rule files. Writes replace a file by renaming a
 * temporary over it, and fall back to overwriting in place when the target is a mount point. Log
 * lines are appended, and append_state_once first cuts the file back to a recorded size, so a
 * request finished again is logged once. It also parses 32-bit numbers and "errno N" answers, and
 * reports malformed files on standard error.
 */
#include "platform/sim/sim_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sdk/support/fd_io.hpp"

namespace kest::sim {

// The file is read in binary mode, so bytes come back unchanged. An existing empty file gives an
// empty string, not nothing.
std::optional<std::string> read_state(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> state_words(const std::string &path) {
    std::vector<std::string> words;
    if (auto content = read_state(path)) {
        std::istringstream in(*content);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

std::vector<std::string> state_lines(const std::string &path) {
    std::vector<std::string> lines;
    if (auto content = read_state(path)) {
        std::istringstream in(*content);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

// Blank or all-space lines are dropped. For example, "fail mtd1 erase errno 5" becomes five words.
std::vector<std::vector<std::string>> state_rules(const std::string &path) {
    std::vector<std::vector<std::string>> rules;
    for (const std::string &line : state_lines(path)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (!words.empty()) rules.push_back(words);
    }
    return rules;
}

namespace {

// The write starts at offset 0 whatever the descriptor's position is. Both callers open the file
// without O_APPEND.
bool write_all(int fd, const std::string &bytes) { return kest::pwrite_full(fd, bytes.data(), bytes.size(), 0); }

}  // namespace

bool write_state(const std::string &path, const std::string &content) {
    // Written beside it and renamed over it: a kernel killed half-way leaves
    // the old state or the new, never an empty or cut file.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool written = write_all(fd, content);
    if (::close(fd) != 0) written = false;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // errno is saved here because unlink may overwrite it, and only EBUSY from rename leads to the
    // in-place write.
    int error = errno;
    ::unlink(temporary.c_str());
    // A mount point (a device file inside the sandbox) cannot be replaced.
    return written && error == EBUSY && write_in_place(path, content);
}

bool write_in_place(const std::string &path, const std::string &bytes) {
    // Never truncated first: until the new bytes are in, the old ones stay.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The truncate comes after the write, so it only cuts away a tail left by longer old content.
    // For example, 10 old bytes and 4 new bytes leave a 4-byte file.
    bool written = write_all(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    return ::close(fd) == 0 && written;
}

void append_state(const std::string &path, const std::string &line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << '\n';
}

// A missing file and an empty one both give 0.
long long state_size(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

void append_state_once(const std::string &path, long long size, const std::string &line) {
    // When the cut fails, nothing is appended, so a duplicate line is never added after an uncut
    // log. A 120-byte log with size 100 is cut to 100, then the line is added.
    if (state_size(path) > size && ::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return;
    append_state(path, line);
}

std::string root_prefix(const std::string &root) {
    // "/sim/" gives "/sim", and "/" gives "".
    std::string result = root;
    while (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

std::optional<uint32_t> parse_u32(const std::string &text) {
    try {
        size_t used = 0;
        // Base 0 takes 0x for hexadecimal and a leading 0 for octal. The used check rejects
        // trailing text: "0x10" gives 16, while "12ab" and "0x100000000" give nothing.
        unsigned long long value = std::stoull(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

int state_errno(const std::vector<std::string> &words) {
    if (words.size() != 2 || words[0] != "errno") return 0;
    int error = 0;
    const std::string &word = words[1];
    auto [stop, failure] = std::from_chars(word.data(), word.data() + word.size(), error);
    // The whole word must parse as a positive number: "errno 0" and "errno 5x" both give 0.
    return failure == std::errc() && stop == word.data() + word.size() && error > 0 ? error : 0;
}

void report_malformed(const std::string &path, const std::vector<std::string> &words, const std::string &expected) {
    std::string found;
    for (const std::string &word : words) found += (found.empty() ? "" : " ") + word;
    std::fprintf(stderr, "simulated kernel: %s holds [%s], not %s: the request fails with EINVAL\n", path.c_str(),
                 found.c_str(), expected.c_str());
}

}  // namespace kest::sim
