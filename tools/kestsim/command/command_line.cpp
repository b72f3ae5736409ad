/*
 * Helpers shared by kestsim's commands: finding the appliance root among the command's words,
 * parsing numbers, build numbers and version options, reading host files and locating the sandbox
 * runner. Bad input is reported by throwing std::invalid_argument for usage errors or
 * std::runtime_error for a root that is not an appliance. CatchInterruptions installs one handler
 * for SIGINT, SIGTERM and SIGHUP while it lives; the handler records into the file-scope
 * gInterruptions, which requests() exposes, and the destructor puts back the actions the
 * constructor saved.
 */
#include "tools/kestsim/command/command_line.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_util.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

// Written by the signal handler and read through requests(); each CatchInterruptions constructor
// resets the count to zero.
Interruptions gInterruptions;
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gSavedActions[std::size(kTerminationSignals)];

// Only the first two signals are kept: SIGINT, then SIGTERM, then SIGHUP leaves first=SIGINT,
// second=SIGTERM and a count that stays at 2.
extern "C" void count_interruption(int signal) {
    if (gInterruptions.count == 0) gInterruptions.first = signal;
    else if (gInterruptions.count == 1) gInterruptions.second = signal;
    if (gInterruptions.count < 2) gInterruptions.count = gInterruptions.count + 1;
}

// Options that take no value (every other option takes one).
bool is_flag(const std::string &option) {
    // take_positional treats the word after any option not in this list as that option's value, so
    // an option missing here would hide the root that follows it.
    static const char *const flags[] = {"--force",   "--msys",    "--no-initrd", "--raid", "--no-images",
                                        "--verbose", "--history", "--help",      "-h",
                                        "--fis-erased", "--no-manifest"};
    return std::find(std::begin(flags), std::end(flags), option) != std::end(flags);
}

}  // namespace

std::string checked_dir(const std::string &root, const std::string &dir) {
    if (std::string problem = package_dir_problem(root, dir); !problem.empty()) throw std::invalid_argument(problem);
    return dir;
}

fs::path take_root(Args &args, const std::string &command, bool existing) {
    auto word = args.take_positional(is_flag);
    if (!word) throw std::invalid_argument(command + " needs the appliance root (kestsim " + command + " --help)");
    // The path is made absolute against the working directory and normalised, e.g. "a/../r"
    // becomes <cwd>/r.
    fs::path root = fs::absolute(*word).lexically_normal();
    if (existing && !is_appliance_root(root))
        throw std::runtime_error(root.string() + " is not an appliance root (kestsim create)");
    return root;
}

bool is_appliance_root(const fs::path &root) {
    // A directory counts as a root only if etc.defaults, sim and volume1 are all directories in
    // it.
    return fs::is_directory(root / "etc.defaults") && fs::is_directory(root / "sim") && fs::is_directory(root / "volume1");
}

uint32_t parse_number(const std::string &text, const std::string &what) {
    if (auto value = sim::parse_u32(text)) return *value;
    throw std::invalid_argument(what + ": not a number: [" + text + "]");
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    // Empty text gives no parts, "a,,b" gives "a", "" and "b", and a trailing separator adds no
    // empty last part.
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

std::string read_host_file(const std::string &path) {
    auto content = sim::read_state(path);
    if (!content) throw std::invalid_argument("cannot read " + path);
    return *content;
}

std::string sandbox_script(const std::string &given) {
    if (!given.empty()) return given;
    if (const char *env = std::getenv("KEST_SANDBOX")) return env;
    // Installed, the runner lies beside kestsim; in the build tree it is
    // the source tree's.
    std::error_code error;
    fs::path beside = program_directory() / "kest-sandbox";
    if (fs::exists(beside, error)) return beside.string();
    return std::string(KESTSIM_SOURCE_DIR) + "/tools/kest-sandbox";
}

void report_problems(const std::vector<std::string> &problems) {
    for (const std::string &problem : problems) std::cerr << "kestsim: " << problem << "\n";
}

// Between one and nine digits with no leading zero, so "0" and "007" are refused; nine digits stay
// below 10^9 and fit in 32 bits.
std::string build_number_problem(const std::string &build) {
    if (!build.empty() && build.size() <= 9 && build[0] != '0' &&
        build.find_first_not_of("0123456789") == std::string::npos)
        return {};
    return "--build: a build number from 1 up, not " + build;
}

bool parse_version_option(const std::string &option, Args &args, sim::FirmwareVersion &version) {
    // Each option maps to the FirmwareVersion member it fills; the value comes from args.value, so
    // both "--major=7" and "--major 7" work.
    static const std::map<std::string, std::optional<std::string> sim::FirmwareVersion::*> fields = {
        {"--unique", &sim::FirmwareVersion::unique},
        {"--major", &sim::FirmwareVersion::majorversion},
        {"--minor", &sim::FirmwareVersion::minorversion},
        {"--phase", &sim::FirmwareVersion::buildphase},
        {"--build", &sim::FirmwareVersion::buildnumber},
    };
    auto field = fields.find(option);
    if (field == fields.end()) return false;
    version.*(field->second) = args.value(option);
    return true;
}

CatchInterruptions::CatchInterruptions() {
    gInterruptions.count = 0;
    // sa_flags stays zero, so SA_RESTART is not set: a system call the signal interrupts fails
    // with EINTR rather than resuming.
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    // The previous actions are saved per signal in gSavedActions, in the same order as
    // kTerminationSignals, for the destructor to restore.
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
        ::sigaction(kTerminationSignals[i], &action, &gSavedActions[i]);
}

CatchInterruptions::~CatchInterruptions() {
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
        ::sigaction(kTerminationSignals[i], &gSavedActions[i], nullptr);
}

const Interruptions *CatchInterruptions::requests() const { return &gInterruptions; }

}  // namespace kest::kestsim::cli
