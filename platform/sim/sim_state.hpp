// The simulated appliance kernel keeps its state in small text files under
// /sim, one file per simulated device or call, so tests and kestsim can write
// and read them. A missing file means "not present".
#pragma once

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

// Replaces a state file's content; false when it cannot be written.
bool write_state(const std::string &path, const std::string &content);

// Appends one line to a state file (a record of what the kernel was asked).
void append_state(const std::string &path, const std::string &line);

// Parses "errno N" answers: returns N, or 0 when the words say something else.
int state_errno(const std::vector<std::string> &words);

}  // namespace kest::sim
