// What kestsim's commands share: their command-line words, the checks and
// helpers of more than one command, and each command's entry points.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/kestsim/kestsim_lib.hpp"

namespace kest::kestsim::cli {

inline constexpr int kUsageError = 2;
inline constexpr int kNotStarted = 125;

// The words after the command, with "--name value" and "--name=value" forms.
class Args {
public:
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}
    bool done() const { return at_ >= words_.size(); }
    size_t left() const { return words_.size() - at_; }
    const std::string &peek() const { return words_[at_]; }
    std::string next() { return words_[at_++]; }
    // The option's value: after '=' or the next word.
    std::string value(const std::string &option) {
        if (!inline_value_.empty()) return std::exchange(inline_value_, {});
        if (done()) throw std::invalid_argument(option + " needs a value");
        return next();
    }
    // The next option's name, splitting off an "=value".
    std::string option() {
        std::string word = next();
        size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value_ = word.substr(equals + 1);
            word.resize(equals);
        }
        return word;
    }
    // Takes out the first word that is neither an option nor an option's
    // value (options that take no value are those `is_flag` names), so
    // the root may come before or after the options.
    std::optional<std::string> take_positional(bool (*is_flag)(const std::string &)) {
        for (size_t i = at_; i < words_.size(); ++i) {
            const std::string &word = words_[i];
            if (word == "--") break;
            if (word.empty() || word[0] != '-') {
                std::string found = word;
                words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
                return found;
            }
            if (!is_flag(word) && word.find('=') == std::string::npos) ++i;
        }
        return std::nullopt;
    }
    std::vector<std::string> rest() {
        std::vector<std::string> words(words_.begin() + static_cast<std::ptrdiff_t>(at_), words_.end());
        at_ = words_.size();
        return words;
    }

private:
    std::vector<std::string> words_;
    size_t at_ = 0;
    std::string inline_value_;
};

// One command: its lines of the overview, the help on its options (empty
// when it has none), notes printed after every command's options, and its
// entry point, which takes the words after the command's name.
struct Command {
    const char *name;
    const char *overview;
    const char *help;
    const char *notes;
    int (*main)(Args &args);
};

extern const Command kCreate;
extern const Command kPackage;
extern const Command kRun;
extern const Command kInspect;
extern const Command kDemo;
extern const Command kKeygen;
extern const Command kGate;

// A --dir that kestsim may not use (package_dir_problem) is a usage error.
std::string checked_dir(const std::string &root, const std::string &dir);

// The appliance root: the first word that is no option, made absolute.
// With `existing`, it must be a root laid out by create.
std::filesystem::path take_root(Args &args, const std::string &command, bool existing);
bool is_appliance_root(const std::filesystem::path &root);

uint32_t parse_number(const std::string &text, const std::string &what);
std::vector<std::string> split(const std::string &text, char separator);
std::string read_host_file(const std::string &path);


// `given`, else $KEST_SANDBOX, else the kest-sandbox beside kestsim (installed),
// else the source tree's.
std::string sandbox_script(const std::string &given);

void report_problems(const std::vector<std::string> &problems);

// While it lives, SIGINT, SIGTERM and SIGHUP are counted into `requests`
// (passed on to a running updater by run_updater) instead of ending kestsim.
class CatchInterruptions {
public:
    CatchInterruptions();
    ~CatchInterruptions();
    CatchInterruptions(const CatchInterruptions &) = delete;
    CatchInterruptions &operator=(const CatchInterruptions &) = delete;
    const Interruptions *requests() const;
};

// Why `build` is no build number the updater reads (digits, from 1 up), or
// empty when it is one.
std::string build_number_problem(const std::string &build);

// The version-record options that create and package share; false when
// `option` is not one of them.
bool parse_version_option(const std::string &option, Args &args, sim::FirmwareVersion &version);

// The steps of create, package, run and inspect, for the demo.
struct CreateCommand {
    ApplianceSpec spec;
    bool force = false;
    std::string sandbox;
};
int create(const std::filesystem::path &root, const CreateCommand &command);
// create's options (no root among them) as create reads them; throws
// std::invalid_argument on a bad one.
CreateCommand parse_create_words(std::vector<std::string> words);
int package(const std::string &root, const PackageSpec &spec);
int run(const std::string &root, RunOptions options);
int inspect(const std::string &root, const std::string &dir, const std::string &svg = {});

}  // namespace kest::kestsim::cli
