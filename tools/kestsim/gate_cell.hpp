// Running the gate's cells: a group's appliance made once and its clean
// run, then each cell on a copy of that appliance through kestsim's run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/kestsim/gate.hpp"
#include "tools/kestsim/kestsim_lib.hpp"

namespace kest::kestsim::gate {

// The package under test, as read from its folder on the host.
struct Package {
    std::string dir;                 // absolute host path
    int build = 0;
    std::string version;             // "2.3.0.800"
    std::string unique, major, minor, phase;
    bool carries_boot_loader = false;  // holds "RedBoot.msys"
    std::string id;                  // SHA-256 over its files' names and digests
};

// Reads VERSION and the files of `dir`; false with `error` (one line) when
// it is no package (no plain VERSION with a build number, a file that is a
// link or not a plain file, an unreadable file).
bool read_package(const std::string &dir, Package &package, std::string &error);

// What every run of a gate shares.
struct Settings {
    std::string sandbox;                  // kest-sandbox
    std::vector<std::string> trust;       // public key files: kestsim create --trust
    // Termination requests caught while cells run, passed on to a running
    // updater as kestsim run does; none: nothing is passed on.
    const Interruptions *interruptions = nullptr;
};

// The appliance of a group as created, and what its clean run did.
struct GroupBase {
    std::string error;                    // the appliance could not be made or run
    std::string root;                     // the appliance as created, with the package
    std::map<std::string, std::string> before, after;  // partition -> digest before and after the clean run
    std::string fis_partition;            // the FIS directory's partition ("mtd7"), if any
    std::string config;                   // digest of the configuration after the clean run
    CleanRun clean;
    RunLook clean_look;
    std::string clean_log;
    double clean_seconds = 0;
};

// Makes the group's appliance (`spec`: kestsim create's options for it, the
// group's build among them) under `work` and runs the package on a copy of
// it cleanly.
GroupBase prepare_group(const Group &group, const ApplianceSpec &spec, const Package &package,
                        const Settings &settings, const std::string &work);

struct CellResult {
    Cell cell;
    Group group;
    RunLook run;
    std::vector<RunLook> reruns;
    Verdict verdict;
    double seconds = 0;
    std::string log;                      // the runs' reports, for a person
    std::string svg;                      // the flash after the cell, when it failed
    std::string root;                     // where it ran (removed unless kept)
};

// Runs one cell on a fresh copy of the group's appliance under `work` and
// judges it. The clean cell is the group's clean run itself.
CellResult run_cell(const Cell &cell, const Group &group, const GroupBase &base, const Package &package,
                    const Settings &settings, const std::string &work, bool keep_root);

// The shell commands that reproduce a cell alone, outside the gate.
std::string reproduce_command(const Cell &cell, const Group &group, const Package &package, const Settings &settings);

}  // namespace kest::kestsim::gate
