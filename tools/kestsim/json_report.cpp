// kestsim's results for programs: one JSON object per run or inspection.
// The field names and kinds are promised in the README; add fields, never
// rename or drop one.
#include <cstdio>
#include <optional>
#include <sstream>

#include "tools/kestsim/json_writer.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace kest::kestsim {

namespace {

// Renders a progress record as its stage letter, a colon and the percent, so stage 'P' at 60 gives
// "P:60". A failed run's negative final percent keeps its minus sign, as in "P:-3". The text is
// not quoted here: callers pass it through quoted() or strings().
std::string record(const Progress &progress) {
    return std::string(1, progress.stage) + ":" + std::to_string(progress.percent);
}

// Joins already-serialised objects, inserted verbatim, into an array with one element per line at
// four spaces and the closing bracket at two, so it sits inside the top-level object. Two objects
// A and B give "[\n    A,\n    B\n  ]", and an empty vector gives "[]".
std::string list(const std::vector<std::string> &objects) {
    std::string out = "[";
    for (size_t i = 0; i < objects.size(); ++i) out += (i ? ",\n    " : "\n    ") + objects[i];
    return out + (objects.empty() ? "]" : "\n  ]");
}

}  // namespace

// Members are written in the order they are added, so this order is the order the output keeps.
std::string format_inspection_json(const Inspection &inspection) {
    Object out;
    out.add("installed_version", text_or_null(inspection.installed_version))
        .add("package_version", text_or_null(inspection.package_version))
        .add("flash", quoted(inspection.disk_on_chip ? "disk-on-chip" : inspection.fis_flash ? "fis" : "none"));
    std::vector<std::string> fis, partitions, changes;
    // Addresses and sizes go out as quoted hex text rather than JSON numbers.
    for (const FisEntry &entry : inspection.fis)
        fis.push_back(Object()
                          .add("name", quoted(entry.name))
                          .add("base", quoted(hex(entry.base)))
                          .add("size", quoted(hex(entry.size)))
                          .add("data_length", quoted(hex(entry.data_length)))
                          .str());
    for (const sim::DeviceState &device : inspection.devices)
        partitions.push_back(Object()
                                 .add("device", device.device)
                                 .add("name", quoted(device.name))
                                 .add("offset", quoted(hex(device.offset)))
                                 .add("size", quoted(hex(device.size)))
                                 .flag("locked", device.locked)
                                 .str());
    // A disk-on-chip adds one entry per unit count to the same "partitions" array. The index
    // serves as the device number, and the name comes from image_partitions() by position, or is
    // empty past the table's end. The size is units times unit_size, with units widened to 64 bits
    // before the multiply: 4 units of 16384 give 65536.
    if (inspection.chip) {
        const auto &table = image_partitions();
        for (size_t i = 0; i < inspection.chip->units.size(); ++i)
            partitions.push_back(Object()
                                     .add("device", static_cast<long long>(i))
                                     .add("name", quoted(i < table.size() ? table[i].second : ""))
                                     .add("units", inspection.chip->units[i])
                                     .add("size", quoted(hex(uint64_t{inspection.chip->units[i]} *
                                                             inspection.chip->unit_size)))
                                     .str());
    }
    // An empty state becomes null. holds_image has three outcomes: unset gives null, and otherwise
    // it is true or false.
    for (const PartitionChange &change : inspection.changes)
        changes.push_back(Object()
                              .add("device", change.device)
                              .add("name", quoted(change.name))
                              .add("state", text_or_null(change.state))
                              .flag("changed", change.changed)
                              .add("what", quoted(change.what))
                              .add("holds_image", change.holds_image ? std::string(*change.holds_image ? "true" : "false")
                                                                     : std::string("null"))
                              .str());
    // run_package_version is null unless the partitions were judged by the run's kept package,
    // even when the string is set. "clean" is true exactly when the audit is empty.
    out.add("fis", list(fis))
        .add("partitions", list(partitions))
        .flag("snapshot", inspection.has_snapshot)
        .add("run_package_version",
             inspection.judged_by_run_package ? text_or_null(inspection.run_package_version) : "null")
        .add("changes", list(changes))
        .add("fis_changes", strings(inspection.fis_changes))
        .add("audit", strings(inspection.audit))
        .flag("clean", inspection.audit.empty());
    return out.str() + "\n";
}

// A run that never started gets a short object. A refusal is checked before the error, so a
// refused package reports its status and reason instead of "error".
std::string format_run_json(const RunResult &result, const Inspection &inspection, const std::string &log_path) {
    Object out;
    out.flag("started", result.started);
    if (!result.started) {
        if (!result.refused.empty()) {
            // The status is inserted as bare digits, so it stays a JSON number.
            out.add("status", std::to_string(result.status)).add("refused", quoted(result.refused));
            return out.str() + "\n";
        }
        out.add("error", quoted(result.error));
        return out.str() + "\n";
    }
    std::vector<std::string> records;
    for (const Progress &progress : result.progress) records.push_back(record(progress));
    std::vector<std::string> partitions;
    for (const PartitionRun &run : partition_runs(result, inspection))
        partitions.push_back(Object()
                                 .add("device", run.device)
                                 .add("name", quoted(run.name))
                                 .flag("backed_up", run.backed_up)
                                 .add("erased", run.erases)
                                 .add("written", run.writes)
                                 .add("verified", run.verifies)
                                 .add("now", text_or_null(run.now))
                                 .str());
    // A zero signal means the updater exited on its own. A cause is looked up only for a nonzero
    // exit, and its empty string becomes null otherwise.
    const bool exited = result.signal == 0;
    const std::string cause = exited && result.status != 0 ? failure_cause(result) : "";
    // Stays null unless a termination request was passed on. When one was, "after" is the last
    // record before it (or null), and "step" falls back to "the start of the run" when no record
    // had come.
    std::string interrupted = "null";
    if (result.interrupted)
        interrupted = Object()
                          .add("signal", quoted(signal_name(result.interrupted)))
                          .add("after", result.interrupted_at ? quoted(record(*result.interrupted_at)) : "null")
                          .add("step", quoted(result.interrupted_at
                                                  ? run_step(result.progress, result.interrupted_after)
                                                  : "the start of the run"))
                          .str();
    // A run ended by a signal reports status -1 and a null meaning, because an exit status only
    // exists for a normal exit.
    out.add("status", exited ? result.status : -1)
        .add("signal", result.signal ? quoted(signal_name(result.signal)) : "null")
        .add("meaning", exited ? quoted(exit_meaning(result.status)) : "null")
        .add("cause", text_or_null(cause))
        .flag("timed_out", result.timed_out)
        .add("cut", text_or_null(result.cut))
        .add("interrupted", interrupted)
        .add("version_before", text_or_null(result.version_before))
        .add("version_after", text_or_null(result.version_after))
        .add("progress", strings(records))
        .flag("complete_history", result.complete_history)
        .add("final_record", result.final_progress ? quoted(record(*result.final_progress)) : "null")
        .add("message", result.message ? quoted(*result.message) : "null")
        .add("partitions", list(partitions))
        .add("audit", strings(inspection.audit))
        .add("verdict", quoted(run_verdict(result, inspection)))
        .add("log", quoted(log_path));
    return out.str() + "\n";
}

}  // namespace kest::kestsim
