// The simulated appliance kernel keeps its state in small text files under
// /sim, one file per simulated device or call, so tests and kestsim can write
// and read them. A missing file means "not present".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kest::sim {

inline constexpr const char *kStateDir = "/sim";

// Whole content of a state file, or nothing when it does not exist.
std::optional<std::string> read_state(const std::string &path);

// The state file's white-space separated words.
std::vector<std::string> state_words(const std::string &path);

// The state file's lines, without their newlines; none when it does not exist.
std::vector<std::string> state_lines(const std::string &path);

// The white-space separated words of each line of the state file, for the
// lines that have any (rules, one a line).
std::vector<std::vector<std::string>> state_rules(const std::string &path);

// Replaces a state file's content at once (a reader, or a kernel killed on
// the way, sees the old content or the new); false when it cannot be written.
bool write_state(const std::string &path, const std::string &content);

// Overwrites a file where it lies, for the device files that are mount
// points inside the sandbox; never shorter on the way than the old or the
// new content. False when it cannot be written.
bool write_in_place(const std::string &path, const std::string &bytes);

// Appends one line to a state file (a record of what the kernel was asked).
void append_state(const std::string &path, const std::string &line);

// Bytes of a state file, 0 when it does not exist.
long long state_size(const std::string &path);

// Cuts the state file to `size` bytes when it is longer, then appends the
// line: a request finished again after its caller's death is logged once.
void append_state_once(const std::string &path, long long size, const std::string &line);

// An appliance root as a prefix for appliance paths: no trailing slash, so
// "/" (inside the sandbox) gives "".
std::string root_prefix(const std::string &root);

// A 32-bit number written in decimal, octal (0...) or hexadecimal (0x...),
// the whole text and nothing else; nothing when it is not one.
std::optional<uint32_t> parse_u32(const std::string &text);

// Parses "errno N" answers: returns N, or 0 when the words say something else
// (also for "errno" followed by anything but one positive number).
int state_errno(const std::vector<std::string> &words);

// Tells the person who wrote a state file that the simulated kernel cannot
// read it (on standard error, naming the file, what it holds and what it may
// hold); the request then fails with EINVAL instead of ending the program.
void report_malformed(const std::string &path, const std::vector<std::string> &words, const std::string &expected);

// Where the simulated kernel keeps every record written to the status file
// at `path` (an appliance path), one a line.
inline std::string status_journal_path(const std::string &path) { return std::string(kStateDir) + "/status" + path; }

}  // namespace kest::sim
