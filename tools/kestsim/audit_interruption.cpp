// An update that did not finish leaves a flash that may look sound part by
// part: each partition whole, old or new. Its journal, or the mix itself,
// says otherwise; the audit must not call such a flash clean.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace kest::kestsim {

namespace {

constexpr const char *kRunAgain = "run the update again (kestsim run), which puts the flash back first";
constexpr const char *kRunAgainAfterWrite =
    "run the update again (kestsim run), which keeps the new images and finishes the steps after the write";

// The names of the partitions with the package's image (`holding`) or without.
std::string partitions(const std::vector<PartitionChange> &changes, bool holding) {
    std::string names;
    for (const PartitionChange &change : changes) {
        if (!change.holds_image || *change.holds_image != holding) continue;
        if (!names.empty()) names += ", ";
        names += "mtd" + std::to_string(change.device) + " [" + change.name + "]";
    }
    return names;
}

}  // namespace

JournalState read_journal(const std::string &root, const std::string &dir) {
    JournalState state;
    if (!package_dir_problem(root, dir).empty()) return state;
    auto journal = sim::read_state(prefix(root) + dir + "/b@ckup/journal");
    if (!journal) return state;
    state.present = true;
    std::vector<std::string> lines = split_lines(journal->substr(0, journal->rfind('\n') + 1));
    // Each line ends in its MAC, which says nothing to a person.
    for (std::string &line : lines)
        if (size_t mac = line.rfind(' '); mac != std::string::npos && line.size() - mac == 65) line.resize(mac);
    for (const std::string &line : lines) {
        const std::string kind = line.substr(0, line.find(' '));
        state.flash |= kind == "flash";
        state.done |= kind == "done";
        // As the updater reads it: a way back that began undoes the write.
        if (kind == "written") state.written = true;
        if (kind == "rollback" || kind == "restored" || kind == "fisdir") state.written = false;
    }
    if (!lines.empty()) state.last_step = lines.back();
    return state;
}

void audit_interruption(const std::string &root, const std::string &dir, Inspection &inspection) {
    const JournalState journal = read_journal(root, dir);
    // Cut off after every new image was written (in the configuration
    // stage): the next run on a FIS flash keeps the images and finishes the
    // steps after the write.
    if (journal.interrupted() && journal.written && inspection.fis_flash)
        inspection.audit.push_back("the update was interrupted after the flash was written: its journal (" + dir +
                                   "/b@ckup/journal) records every new image written, last step [" +
                                   journal.last_step + "]; " + kRunAgainAfterWrite);
    else if (journal.interrupted())
        inspection.audit.push_back("the update was interrupted: its journal (" + dir +
                                   "/b@ckup/journal) records the flash being changed, last step [" +
                                   journal.last_step + "]; " + kRunAgain);
    const std::string holding = partitions(inspection.changes, true), lacking = partitions(inspection.changes, false);
    if (!holding.empty() && !lacking.empty())
        inspection.audit.push_back("the flash mixes old and new images: the package's image is on " + holding +
                                   " but not on " + lacking + "; " + kRunAgain);
}

}  // namespace kest::kestsim
