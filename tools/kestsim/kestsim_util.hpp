// Internal: small helpers shared by kestsim's library files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_state.hpp"

namespace kest::kestsim {

// The folder of the running program (kestsim, or a test linking its
// library): updater-sim and kest-verify-package are built and installed
// beside it.
std::filesystem::path program_directory();

// Runs a program with the words as its argv; its exit status, or -1.
int run_command(const std::vector<std::string> &words);

// The root as a prefix for appliance paths: no trailing slash ("/" gives "").
inline std::string prefix(const std::string &root) { return sim::root_prefix(root); }

inline std::string hex(uint64_t value, int digits = 8) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Why `dir` cannot be a package directory, or empty when it can. kestsim
// replaces a package directory whole, so it must lie inside one of the
// appliance's volume folders ("/volume1/upd@te"): absolute, below
// "/volumeN", without "." or ".." steps, and, on the host, still inside
// ROOT's volume folder once links are followed.
std::string package_dir_problem(const std::string &root, const std::string &dir);

// Why kestsim may not write the appliance path `path` (a file it creates
// or replaces), or empty when it may: absolute, without "." or ".." steps,
// in a folder the appliance sees (/etc, /etc.defaults, /tmp, /var,
// /usr/kest, /volumeN, /tmpRoot, /initrd, /writeable, /sim), and on the
// host still inside ROOT once links are followed.
std::string appliance_path_problem(const std::string &root, const std::string &path);

// "1 byte", "2 bytes".
inline std::string count_of(long long count, const std::string &noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "SIGKILL", "SIGINT", ...
std::string signal_name(int signal);

// The lines of `text`, without their newlines.
std::vector<std::string> split_lines(const std::string &text);

struct ApplianceSpec;
// The scenario details of `spec` (volumes, content edits, failing kernel
// answers, FIS directory damage) on an appliance just laid out.
void apply_scenario(const std::string &root, const ApplianceSpec &spec, std::vector<std::string> &problems);

// The fault rules of one run (RunOptions::faults) in the simulation's
// fault files while it lives; the files are put back as they were when it
// goes. error() says why they could not be added.
class RunFaults {
public:
    RunFaults(const std::string &root, const std::vector<std::string> &rules);
    ~RunFaults();
    RunFaults(const RunFaults &) = delete;
    RunFaults &operator=(const RunFaults &) = delete;
    const std::string &error() const { return error_; }

private:
    std::map<std::string, std::optional<std::string>> files_;  // the files changed, as they were
    std::string error_;
};

struct Inspection;

// What the journal in the package directory `dir` says of the update that
// wrote it (complete lines only: one cut short by a power loss does not
// count): whether it began to change the flash, finished, and wrote every
// new image with no way back begun after that.
struct JournalState {
    bool present = false;
    bool flash = false, done = false, written = false;
    std::string last_step{};
    // The update stopped between changing the flash and its end: the flash
    // may be neither the old firmware nor the new, and the next run puts
    // that right first.
    bool interrupted() const { return flash && !done; }
};
JournalState read_journal(const std::string &root, const std::string &dir);

// Adds to the inspection's audit what says an update did not finish: a
// journal in the package directory `dir` recording a flash update in
// progress, or partitions the package has images for of which some hold
// them and some do not.
void audit_interruption(const std::string &root, const std::string &dir, Inspection &inspection);

// Where kestsim keeps its own files in a root, and the flash snapshot there.
inline std::string kestsim_dir(const std::string &root) { return prefix(root) + "/sim/kestsim"; }
inline std::string snapshot_root(const std::string &root) { return kestsim_dir(root) + "/snapshot"; }

}  // namespace kest::kestsim
