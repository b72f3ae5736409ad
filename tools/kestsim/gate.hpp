// kestsim gate: one package run against a matrix of installed builds,
// appliances and faults, each cell judged by the same rules the campaigns
// hold the updater to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::kestsim::gate {

// ---- The matrix ------------------------------------------------------------------

// An appliance of the field: kestsim create's options, and for the one
// with many accounts the number of users written into it.
struct Appliance {
    std::string name;
    std::vector<std::string> create_options;
    int users = 0;
};

// The appliances a gate knows by name: standard, lumo, msys, raid,
// datalen0, users2000.
const std::vector<Appliance> &known_appliances();

// One installed build for each span of builds that the package's migration
// treats alike, from 100 up to the build before `package_build`.
std::vector<int> default_builds(int package_build);

// "700", "650,700" or "300-700" (the default builds within the range and
// its ends); empty with `error` set when it reads as none of these.
std::vector<int> parse_builds(const std::string &text, int package_build, std::string &error);

// How much of the fault axis is run:
//   clean  the clean run only;
//   single the clean run, and kills at `kills` evenly spread flash requests,
//          each followed by a re-run, on every appliance and build; each
//          flash request of the clean run failing once on every appliance
//          at the newest build;
//   all    on every appliance and build: each request failing once and
//          every time, a read-back corruption of each written partition,
//          an unreadable backup copy of each partition, kills and Ctrl-C at
//          `kills` points, and a re-run killed in its recovery.
enum class FaultLevel { kClean, kSingle, kAll };
std::optional<FaultLevel> parse_fault_level(const std::string &text);
std::string fault_level_name(FaultLevel level);

struct Fault {
    std::string name;                // as reported: "clean", "fail mtd1 erase errno 5 attempts 1", ...
    std::vector<std::string> rules;  // kestsim run --fault rules
    int cut_at_request = 0;          // kestsim run --cut-at request:N
    int cut_signal = 0;              // SIGKILL or SIGINT with a cut
    bool rerun = false;              // run again without faults afterwards
    int rerun_cut_at_request = 0;    // ... cut in its recovery first, then again
};

// What the clean run of a group showed: the flash requests it made (the
// simulated kernel's request lines) and the partitions it wrote.
struct CleanRun {
    std::vector<std::string> requests;
    std::vector<std::string> written;  // "mtd1", ... (flash) or unit names (disk-on-chip)
    std::vector<std::string> partitions;  // every partition's backup name ("zImage", ...)
    bool disk_on_chip = false;
};

std::vector<Fault> faults_for(FaultLevel level, int kills, bool full_requests, const CleanRun &clean);

// A group: one installed build on one appliance; its cells share the
// appliance as created and its clean run.
struct Group {
    int build = 0;
    Appliance appliance;
    std::string id() const { return std::to_string(build) + "/" + appliance.name; }
};

struct Cell {
    size_t index = 0;   // in the whole matrix's deterministic order
    size_t group = 0;
    Fault fault;
    std::string id;     // "700/standard/clean"
};

// Which shard of `count` a cell belongs to (1-based): cells are dealt out in
// turn, so every shard gets cells of every group.
inline size_t shard_of(size_t index, size_t count) { return index % count + 1; }

// ---- The judge -------------------------------------------------------------------

// What one run left on the appliance.
struct RunLook {
    int status = -1;                 // exit status; -1 after a signal
    bool killed = false;             // ended by a kill the cell made
    std::string final_record;
    std::map<std::string, std::string> flash;   // partition -> "old", "new", "same" or "torn"
    std::string overall;             // "old", "new" or "mixed"
    std::vector<std::string> audit;  // the flash audit's problems
    bool boot_loader_touched = false;
    bool config_as_clean = true;     // the configuration equals the clean update's (judged when all new)
    std::vector<std::string> left_behind;  // temporary files left after the run
    bool refused_before_start = false;     // kest-verify-package refused it
};

struct Verdict {
    std::vector<std::string> findings;  // empty: the cell holds
    bool holds() const { return findings.empty(); }
};

// Whether the exit status tells the truth about the flash.
bool claim_true(int status, const std::string &overall);

// Judges a cell: its run, and the re-runs after a kill (the last of them
// must complete the update). `clean_cell`: the cell is the group's clean
// run, which must install the package. `carries_boot_loader`: the package
// holds an image for the boot loader.
Verdict judge(const RunLook &run, const std::vector<RunLook> &reruns, bool clean_cell, bool carries_boot_loader);

}  // namespace kest::kestsim::gate
