// Fault rules for one run: checked against what the simulation understands,
// added to the flash's or the chip's faults file with their attempts counted
// from the run's start, and taken out again when the run is over.
#include <cctype>
#include <charconv>
#include <filesystem>
#include <sstream>

#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

// Requests that a "fail mtdN REQUEST" rule may name on a FIS flash.
constexpr const char *kFlashRequests[] = {"info", "erase", "lock", "unlock", "place", "fis"};
// Requests that a disk-on-chip rule may name; parse_rule also refuses them as the device word of a
// FIS flash rule.
constexpr const char *kChipRequests[] = {"query", "format", "partition"};

// Heads the rules a run adds: what follows it is left over from a run that
// could not take its rules out (kestsim was killed), and goes.
constexpr const char *kRunMarker = "# added by kestsim run for one run only";

// The faults file without what a killed run left in it.
std::optional<std::string> without_leftovers(const std::string &file) {
    // The file is rewritten only when a marker is found; a missing file gives nullopt.
    std::optional<std::string> content = sim::read_state(file);
    size_t marker = content ? content->find(kRunMarker) : std::string::npos;
    if (marker != std::string::npos) {
        content->resize(marker);
        sim::write_state(file, *content);
    }
    return content;
}

template <size_t N>
bool one_of(const std::string &word, const char *const (&words)[N]) {
    for (const char *candidate : words)
        if (word == candidate) return true;
    return false;
}

// The whole word must parse as a number from 1 to `most`; "0", "+5" and "5x" are refused.
std::optional<int> positive(const std::string &word, int most) {
    int value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < 1 || value > most) return std::nullopt;
    return value;
}

// One rule, taken apart.
struct Rule {
    // Which fields are set depends on the kind: device for flash rules, request for fail and chip
    // rules, path for unreadable rules, and offset with erases only for corrupt.
    enum class Kind { kFailFlash, kCorrupt, kUnreadableFlash, kFailChip, kUnreadableChip } kind{};
    std::string device{}, request{}, path{};
    int error = 0;
    std::vector<int> attempts{};
    uint32_t offset = 0;
    int erases = 0;
};

// The appliance counts as disk-on-chip when its chip state can be read, and this decides which
// grammar a rule follows.
bool chip_appliance(const std::string &root) { return sim::read_state(sim::msys_state_path(root, "chip")).has_value(); }

// "errno E [attempts K...]" from word `at` on.
std::string read_failure(const std::vector<std::string> &words, size_t at, Rule &rule) {
    // Returns an empty string on success, or else the problem. For example, "errno 5 attempts 2 3"
    // sets error 5 and attempts {2, 3}.
    if (words.size() < at + 2 || words[at] != "errno") return "\"errno E\" must follow the request";
    auto error = positive(words[at + 1], 4095);
    if (!error) return "errno [" + words[at + 1] + "] is not a number from 1 to 4095";
    rule.error = *error;
    at += 2;
    if (at == words.size()) return {};
    // "attempts" given with no numbers after it is refused.
    if (words[at] != "attempts" || at + 1 == words.size()) return "only \"attempts K...\" may follow the errno";
    for (++at; at < words.size(); ++at) {
        auto attempt = positive(words[at], 1000000);
        if (!attempt) return "attempt [" + words[at] + "] is not a positive number";
        rule.attempts.push_back(*attempt);
    }
    return {};
}

std::string parse_rule(const std::string &root, const std::string &text, Rule &rule) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return "an empty rule";
    const bool chip = chip_appliance(root);
    const std::string kind = chip ? "a disk-on-chip" : "a FIS flash";
    if (words[0] == "unreadable") {
        // The path is taken from the raw text so that spaces inside it survive; 10 is the length
        // of "unreadable".
        const std::string rest = text.substr(text.find("unreadable") + 10);
        size_t start = rest.find_first_not_of(" \t"), end = rest.find_last_not_of(" \t");
        std::string path = start == std::string::npos ? "" : rest.substr(start, end - start + 1);
        if (chip) {
            size_t after = path.rfind(" after ");
            if (after == std::string::npos || words[words.size() - 2] != "after" || !one_of(words.back(), kChipRequests))
                return "on " + kind + ": unreadable PATH after query|format|partition";
            rule.kind = Rule::Kind::kUnreadableChip;
            rule.request = words.back();
            // The path is cut before " after " and its trailing blanks; for example, "unreadable
            // /etc/a b after format" gives the path "/etc/a b" and the request "format".
            path.resize(path.find_last_not_of(" \t", after) + 1);
        } else {
            rule.kind = Rule::Kind::kUnreadableFlash;
        }
        if (path.empty() || path.front() != '/') return "unreadable needs an absolute appliance path";
        rule.path = path;
        return {};
    }
    if (chip) {
        if (words[0] != "fail" || words.size() < 2 || !one_of(words[1], kChipRequests))
            return "on " + kind + ": fail query|format|partition errno E [attempts K...], "
                   "or unreadable PATH after REQUEST";
        rule.kind = Rule::Kind::kFailChip;
        rule.request = words[1];
        return read_failure(words, 2, rule);
    }
    if ((words[0] != "fail" && words[0] != "corrupt") || words.size() < 2 || one_of(words[1], kChipRequests))
        return "on " + kind + ": fail mtdN REQUEST errno E [attempts K...], corrupt mtdN offset X erases K, "
               "or unreadable PATH";
    // The device word must be "mtd" followed by a digit, with a number from 0 to 7 that the flash
    // state has as a device.
    auto number = words[1].rfind("mtd", 0) == 0 ? sim::parse_u32(words[1].substr(3)) : std::nullopt;
    if (!number || words[1].size() < 4 || !std::isdigit(static_cast<unsigned char>(words[1][3])) || *number > 7 ||
        !sim::read_device(root, static_cast<int>(*number)))
        return "[" + words[1] + "] is not a partition of this flash";
    rule.device = words[1];
    if (words[0] == "corrupt") {
        rule.kind = Rule::Kind::kCorrupt;
        // A corrupt rule must be exactly six words: corrupt mtdN offset X erases K.
        auto offset = words.size() == 6 && words[2] == "offset" ? sim::parse_u32(words[3]) : std::nullopt;
        auto erases = words.size() == 6 && words[4] == "erases" ? positive(words[5], 1000000) : std::nullopt;
        if (!offset || !erases) return "corrupt mtdN offset X erases K (X a byte offset, K a positive number)";
        rule.offset = *offset;
        rule.erases = *erases;
        return {};
    }
    rule.kind = Rule::Kind::kFailFlash;
    if (words.size() < 3 || !one_of(words[2], kFlashRequests))
        return "the request must be info, erase, lock, unlock, place or fis";
    rule.request = words[2];
    return read_failure(words, 3, rule);
}

// Requests in `log` whose line begins with `head` (and ends with `tail`).
int count_requests(const std::vector<std::string> &log, const std::string &head, const std::string &tail = "") {
    int count = 0;
    for (const std::string &line : log)
        if (line.compare(0, head.size(), head) == 0 && line.size() >= head.size() + tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            ++count;
    return count;
}

// Attempts are counted from the run's start by adding the requests already logged. For example,
// with 2 earlier requests, "attempts 1" becomes 3.
std::string failure_text(const Rule &rule, int earlier) {
    std::string text = "errno " + std::to_string(rule.error);
    if (!rule.attempts.empty()) text += " attempts";
    for (int attempt : rule.attempts) text += " " + std::to_string(attempt + earlier);
    return text;
}

// The rule as the simulation reads it, its counts moved past the requests
// already logged.
std::string line_for_run(const std::string &root, const Rule &rule) {
    switch (rule.kind) {
    case Rule::Kind::kFailFlash:
        return "fail " + rule.device + " " + rule.request + " " +
               failure_text(rule, count_requests(sim::flash_requests(root), rule.device + " " + rule.request + " "));
    case Rule::Kind::kCorrupt:
        // Only erases logged as " ok" are counted before the run's own erases are added.
        return "corrupt " + rule.device + " offset " + hex(rule.offset) + " erases " +
               std::to_string(rule.erases + count_requests(sim::flash_requests(root), rule.device + " erase ", " ok"));
    case Rule::Kind::kUnreadableFlash: return "unreadable " + rule.path;
    case Rule::Kind::kFailChip:
        return "fail " + rule.request + " " +
               failure_text(rule, count_requests(sim::msys_requests(root), rule.request + " "));
    case Rule::Kind::kUnreadableChip: return "unreadable " + rule.path + " after " + rule.request;
    }
    return {};
}

}  // namespace

// Parses without writing anything; an empty result means the rule is accepted.
std::string fault_rule_problem(const std::string &root, const std::string &rule) {
    Rule parsed;
    std::string problem = parse_rule(root, rule, parsed);
    return problem.empty() ? problem : "fault [" + rule + "]: " + problem;
}

RunFaults::RunFaults(const std::string &root, const std::vector<std::string> &rules) {
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string &file : {sim::flash_state_path(root, "faults"), sim::msys_state_path(root, "faults")})
        before[file] = without_leftovers(file);
    std::map<std::string, std::string> added;
    for (const std::string &text : rules) {
        Rule rule;
        // The first bad rule stops the constructor before any rule is written, so files_ stays
        // empty and the destructor restores nothing.
        if (std::string problem = parse_rule(root, text, rule); !problem.empty()) {
            error_ = "fault [" + text + "]: " + problem;
            return;
        }
        const bool chip = rule.kind == Rule::Kind::kFailChip || rule.kind == Rule::Kind::kUnreadableChip;
        std::string file = chip ? sim::msys_state_path(root, "faults") : sim::flash_state_path(root, "faults");
        // Rules are grouped per file, so each file is written once with all of its rules.
        added[file] += line_for_run(root, rule) + "\n";
    }
    for (const auto &[file, lines] : added) {
        std::string content = before[file].value_or("");
        if (!content.empty() && content.back() != '\n') content += '\n';
        // The marker goes before this run's lines, so a later run can cut them off if this
        // destructor never runs.
        if (!sim::write_state(file, content + kRunMarker + "\n" + lines)) {
            error_ = "cannot write " + file;
            return;
        }
        // A file is recorded for restoring only after its write succeeded; a failed write stops
        // the constructor with the earlier files already recorded.
        files_[file] = before[file];
    }
}

RunFaults::~RunFaults() {
    for (const auto &[file, before] : files_) {
        // A file that existed gets its earlier content back, and one that did not is removed;
        // removal errors are ignored so the destructor does not throw.
        if (before) {
            sim::write_state(file, *before);
        } else {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
}

}  // namespace kest::kestsim
