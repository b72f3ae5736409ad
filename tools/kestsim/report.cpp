// kestsim's reports in words, for people reading a terminal.
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace kest::kestsim {

namespace {

// Returns the text unchanged when it already fills the width, so an overlong name pushes the
// following columns right instead of being cut.
std::string padded(const std::string &text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Writes the title line, then each line indented by two spaces; an empty list prints the `none`
// placeholder once in place of the lines.
void section(std::ostringstream &out, const std::string &title, const std::vector<std::string> &lines,
             const std::string &none) {
    out << title << ":\n";
    if (lines.empty()) out << "  " << none << "\n";
    for (const std::string &line : lines) out << "  " << line << "\n";
}

// A system-log line's message: without the priority number the simulated
// log keeps in front, and without the "function(line): " position.
std::string log_message(const std::string &line) {
    static const std::regex priority("^[0-9]+ ");
    static const std::regex position("^[A-Za-z_][A-Za-z0-9_.]*(:[0-9]+)?\\([A-Za-z0-9_]*\\):? ?");
    // The priority is stripped first so that the anchored position pattern then meets the
    // message's start. For example, "3 main.c:42(run): disk full" becomes "main.c:42(run): disk
    // full" and then "disk full".
    std::string text = std::regex_replace(line, priority, "", std::regex_constants::format_first_only);
    return std::regex_replace(text, position, "", std::regex_constants::format_first_only);
}

// Cap on the "Warning:" lines format_report prints; any further failed steps are summed up in one
// closing line.
constexpr size_t kWarningsShown = 5;

// A refusal because the package's build is already installed.
bool already_installed(const RunResult &result) {
    // Only the first line that gives both build numbers decides. The numbers are compared as
    // captured digit strings, so "07" and "7" count as different builds.
    static const std::regex builds("orgBuildNumber = ([0-9]+), newBuildNumber=([0-9]+)");
    for (const std::string &line : result.syslog) {
        std::smatch match;
        if (std::regex_search(line, match, builds)) return match[1] == match[2];
    }
    return false;
}

// The text after the last dot, for example "345" for "2.1.345"; a version without a dot is
// returned whole.
std::string build_of(const std::string &version) {
    size_t dot = version.rfind('.');
    return dot == std::string::npos ? version : version.substr(dot + 1);
}

// What the run did first about an update interrupted before it, in words;
// empty when there was none to resolve.
std::string recovery_of(const RunResult &result) {
    // Lines are checked in log order against all three phrases, so the first recovery line found
    // decides; the restored build is taken from the version recorded before the run.
    for (const std::string &line : result.syslog) {
        if (line.find("the flash is back as it was before the interrupted update") != std::string::npos)
            return "the previous update was interrupted; the flash was put back to build " +
                   build_of(result.version_before);
        if (line.find("the flash already holds the new images; the update goes on after the write") !=
            std::string::npos)
            return "the previous update was interrupted after its flash was written; this run kept the new images";
        if (line.find("the flash of the interrupted update could not be restored") != std::string::npos ||
            line.find("the interrupted update left no backup to restore from") != std::string::npos)
            return "the previous update was interrupted, and putting the flash back failed";
    }
    return {};
}

// Steps of a run that ended well which still failed on the way (a migration
// step that does not count for the exit status), from its system-log lines.
std::vector<std::string> failed_steps(const RunResult &result) {
    static const std::regex failure("fail|can ?not|error|invalid", std::regex::icase);
    static const std::regex file_position("^[A-Za-z0-9_]+\\.c(pp)?:[0-9]+ ");
    static const std::regex library_call("kesterr|\\b(KEST|KLIB)[A-Za-z]+|\\(\\)");
    std::vector<std::string> steps;
    // A run that failed or was ended by a signal gets no warnings here; its failure is explained
    // by failure_cause instead.
    if (result.signal || result.status != 0) return steps;
    for (const std::string &line : result.syslog) {
        // The simulated log puts the priority first, and 3 marks an error, so lines with other
        // priorities are skipped.
        if (line.rfind("3 ", 0) != 0) continue;  // errors only
        // log_message removes the priority and the function position; this also removes a
        // "name.c:NN " or "name.cpp:NN " source position that may follow. Trailing spaces and
        // newlines are then trimmed so that duplicates compare equal.
        std::string message = std::regex_replace(log_message(line), file_position, "",
                                                 std::regex_constants::format_first_only);
        while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
        // The library call that failed inside a step is the step's detail.
        if (std::regex_search(message, failure) && !std::regex_search(message, library_call) &&
            std::find(steps.begin(), steps.end(), message) == steps.end())
            steps.push_back(message);
    }
    // Steps are kept in first-seen order, each message only once.
    return steps;
}

}  // namespace

std::string format_inspection(const Inspection &inspection) {
    std::ostringstream out;
    // The version line is printed only when at least one of the two versions is known; the missing
    // one is shown as "unknown" or "no package".
    if (!inspection.installed_version.empty() || !inspection.package_version.empty())
        out << "Installed version: " << (inspection.installed_version.empty() ? "unknown" : inspection.installed_version)
            << "; package version: " << (inspection.package_version.empty() ? "no package" : inspection.package_version)
            << "\n";
    if (inspection.disk_on_chip) {
        // A disk-on-chip inspection is expected to carry its chip; the pointer is used without a
        // check.
        const sim::MSysChip &chip = *inspection.chip;
        out << "Flash: disk-on-chip, " << chip.capacity << " units of " << count_of(chip.unit_size, "byte") << ", "
            << chip.formatted << " formatted\n";
        out << "  device  " << padded("name", 16) << "units  bytes\n";
        // Partition names come from the image table by device index, so a device past the end of
        // that table gets a blank name.
        const auto &table = image_partitions();
        for (size_t i = 0; i < chip.units.size(); ++i)
            out << "  mtd" << i << "    " << padded(i < table.size() ? table[i].second : "", 16)
                << padded(std::to_string(chip.units[i]), 5) << "  " << hex(uint64_t{chip.units[i]} * chip.unit_size)
                << "\n";
    } else if (inspection.fis_flash) {
        const sim::FlashGeometry &g = *inspection.geometry;
        // The end address is computed in 64 bits so that base plus size cannot wrap; the KiB
        // figure is rounded down by integer division.
        out << "Flash: " << hex(g.base) << " to " << hex(uint64_t{g.base} + g.size) << " (" << (g.size / 1024)
            << " KiB), erase blocks of " << hex(g.erase_size, 0) << ", FIS directory on mtd" << g.fis_device << "\n";
        out << "FIS directory (" << inspection.fis.size() << (inspection.fis.size() == 1 ? " entry" : " entries")
            << "):\n";
        out << "  " << padded("name", 16) << "flash base  size        data length\n";
        for (const FisEntry &e : inspection.fis)
            out << "  " << padded(e.name, 16) << hex(e.base) << "  " << hex(e.size) << "  " << hex(e.data_length) << "\n";
        out << "Partitions:\n";
        out << "  device  " << padded("name", 16) << "offset      size        locked\n";
        for (const sim::DeviceState &d : inspection.devices)
            out << "  mtd" << d.device << "    " << padded(d.name, 16) << hex(d.offset) << "  " << hex(d.size) << "  "
                << (d.locked ? "yes" : "no") << "\n";
    } else {
        out << "Flash: none\n";
    }

    if (!inspection.has_snapshot) {
        out << "Changes: no snapshot to compare with\n";
    } else {
        // The header names the package of the last run when the changes were judged against that
        // run's snapshot, and names the current package otherwise.
        if (inspection.judged_by_run_package)
            out << "Since the snapshot before the last run, of package "
                << (inspection.run_package_version.empty() ? "unknown" : inspection.run_package_version)
                << " (old: as before, new: that package's image, torn: neither):\n";
        else
            out << "Since the snapshot (old: as before, new: the package's image, torn: neither):\n";
        for (const PartitionChange &c : inspection.changes)
            out << "  mtd" << c.device << " " << padded("[" + c.name + "]", 17) << padded(c.state, 8) << c.what << "\n";
        // Only a FIS flash has a directory to compare, so this section is left out on disk-on-chip
        // and on no flash at all.
        if (inspection.fis_flash) section(out, "FIS directory changes", inspection.fis_changes, "none");
    }
    // An empty audit is reported as "clean".
    section(out, "Audit", inspection.audit, "clean");
    return out.str();
}

OverallProgress ProgressTracker::next(const Progress &progress) {
    OverallProgress result;
    // A negative percent marks a failed stage; the clamp below keeps such a record at 0 for every
    // share computed from it.
    result.failed = progress.percent < 0;
    const int p = std::clamp(progress.percent, 0, 100);
    result.stage_percent = p;
    // Each stage's share of the whole run, in the order the run takes them.
    switch (progress.stage) {
    case 'A':
        result.stage = "analysing";
        // Analysis covers 0 to 10 of the whole, for example 50 percent giving 5.
        result.overall = p / 10;
        break;
    case 'P':
        // The backup counts 30, 35, ... one step per FIS entry, past 60 on a
        // flash with many entries; writing starts from 60 again. So the
        // writing is the first record that does not go up, or one above
        // what any backup reaches.
        if (!writing_ && previous_ && previous_->stage == 'P' && previous_->percent >= 30 && p >= 60 &&
            (p <= previous_->percent || p > 70))
            writing_ = true;
        if (!writing_) {
            result.stage = "backing up";
            // Backup maps 0–60 onto its own 0–100 and onto 10–30 of the whole. For example, p = 45
            // gives a stage figure of 75 and 10 + 45*20/60 = 25 overall.
            result.stage_percent = std::min(100, p * 100 / 60);
            result.overall = 10 + std::min(p, 60) * 20 / 60;
        } else {
            result.stage = "writing";
            // Writing maps 60–100 onto 0–100 and onto 30–85 of the whole. For example, p = 80
            // gives 50 and 30 + 20*55/40 = 57 overall.
            result.stage_percent = std::max(0, p - 60) * 100 / 40;
            result.overall = 30 + std::max(0, p - 60) * 55 / 40;
        }
        break;
    case 'C':
        result.stage = "migrating";
        // Migration takes 85 to 95 of the whole, and the finishing record sets it to 100.
        result.overall = 85 + p / 10;
        break;
    case 'R':
        result.stage = "finishing";
        result.stage_percent = 100;
        result.overall = 100;
        break;
    default:
        result.stage = "unknown stage";
    }
    // The raw record is kept, including a negative percent, because the write detection above
    // compares against it.
    previous_ = progress;
    // 25: the rollback could not restore everything.
    result.rolling_back = rolling_back_ && (!result.failed || progress.percent == -20 || progress.percent == -17);
    if (rolling_back_ && !result.failed) result.stage = "rolling back";
    // A failed record freezes the whole at the highest figure already reached and does not raise
    // overall_.
    if (result.failed) {
        result.stage_percent = 0;
        result.overall = overall_;
        return result;
    }
    // The overall figure never goes down across records, even when a later stage computes a lower
    // share.
    overall_ = std::max(overall_, result.overall);
    result.overall = overall_;
    return result;
}

// Sets the flag that every later next() call reads, and returns a record at the overall figure
// reached so far.
OverallProgress ProgressTracker::rollback() {
    rolling_back_ = true;
    OverallProgress result;
    result.stage = "rolling back";
    result.overall = overall_;
    result.rolling_back = true;
    return result;
}

// Replays the first `records` records through a fresh tracker, so the stage found is the one in
// effect after that many records.
std::string run_step(const std::vector<Progress> &progress, size_t records) {
    ProgressTracker tracker;
    OverallProgress at;
    for (size_t i = 0; i < records && i < progress.size(); ++i) at = tracker.next(progress[i]);
    if (at.stage == "analysing") return "the package analysis";
    if (at.stage == "backing up") return "the backup of the flash";
    if (at.stage == "writing") return "the write of the new images";
    if (at.stage == "rolling back") return "the rollback";
    if (at.stage == "migrating") return "the configuration migration";
    if (at.stage == "finishing") return "the end of the run";
    // A default-constructed result matched no stage above, so with nothing replayed the run is
    // described as just starting.
    if (records == 0 || progress.empty()) return "the start of the run";
    // If the stage letter was not one the tracker knows, the last replayed record's letter is
    // named through stage_name.
    return "the " + stage_name(progress[std::min(records, progress.size()) - 1].stage);
}

std::string render_bar(const OverallProgress &progress, int columns) {
    // snprintf truncates the tail to 63 characters, which cuts off a very long stage name.
    char tail[64];
    if (progress.failed && progress.rolling_back)
        std::snprintf(tail, sizeof tail, " %3d%%  %s failed, rolled back", progress.overall, progress.stage.c_str());
    else if (progress.rolling_back)
        std::snprintf(tail, sizeof tail, " %3d%%  %s", progress.overall, progress.stage.c_str());
    else if (progress.failed)
        std::snprintf(tail, sizeof tail, " %3d%%  %s failed", progress.overall, progress.stage.c_str());
    else
        std::snprintf(tail, sizeof tail, " %3d%%  %s %d%%", progress.overall, progress.stage.c_str(),
                      progress.stage_percent);
    // Room for the brackets and the tail, one column spare so the cursor
    // never wraps; at least 10 cells, at most 40.
    int width = std::clamp(columns - 1 - 2 - static_cast<int>(std::strlen(tail)), 10, 40);
    // For example, 57 percent of 40 cells fills 22 of them; the rest are dots.
    int filled = progress.overall * width / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
           "]" + tail;
}

std::vector<PartitionRun> partition_runs(const RunResult &result, const Inspection &inspection) {
    std::vector<PartitionRun> runs;
    // One entry per inspected partition, in the inspection's order, with its flags and counters
    // cleared; later steps rely on that order.
    for (const PartitionChange &change : inspection.changes) runs.push_back({change.device, change.name, false, 0, 0, 0, {}});
    static const std::regex backup("b@ckup");
    static const std::regex device("/dev/mtd([0-9]+)");
    static const std::regex dd_to_device("(szCmd|command)=\\[/bin/dd .*of=\"?/dev/mtd([0-9]+)\\b");
    static const std::regex step("Try to (Erase|Write|Verify) MTD Partition\\(/dev/mtd([0-9]+)\\)");
    for (const std::string &line : result.syslog) {
        std::smatch match;
        // Returns the first entry for the device number. Log lines about devices that the
        // inspection does not list are ignored.
        auto find = [&runs](int number) -> PartitionRun * {
            for (PartitionRun &run : runs)
                if (run.device == number) return &run;
            return nullptr;
        };
        // The branches are exclusive, so each log line counts toward at most one pattern, and a dd
        // write is checked first.
        if (std::regex_search(line, match, dd_to_device)) {
            // The disk-on-chip path writes (and puts back) whole partitions with dd.
            if (PartitionRun *run = find(std::stoi(match[2]))) ++run->writes;
        } else if (std::regex_search(line, match, step)) {
            if (PartitionRun *run = find(std::stoi(match[2]))) {
                // Each logged erase, write or verify attempt adds one, so repeated attempts on a
                // partition show as counts above 1.
                if (match[1] == "Erase") ++run->erases;
                else if (match[1] == "Write") ++run->writes;
                else ++run->verifies;
            }
        } else if ((line.find("command=[") != std::string::npos || line.find(": copy [") != std::string::npos) &&
                   std::regex_search(line, backup) &&
                   std::regex_search(line, match, device)) {
            if (PartitionRun *run = find(std::stoi(match[1]))) run->backed_up = true;
        }
    }
    // The state is copied by index, which matches only because the entries were built from the
    // same changes in the same order.
    for (size_t i = 0; i < runs.size() && i < inspection.changes.size(); ++i) runs[i].now = inspection.changes[i].state;
    return runs;
}

// The updater's messages that name one of its own calls, in words; the
// message itself follows in brackets for whoever reads the system log.
std::string in_words(const std::string &message) {
    // Checked in table order, and the first message fragment found wins; the original message is
    // always appended in brackets.
    static const std::pair<const char *, const char *> calls[] = {
        {"KESTMTDErasePartition() fail", "the flash refused to erase a partition"},
        {"KESTMTDModifyPartitionSize() fail", "the kernel refused to place a partition"},
        {"KESTMTDModifyFISEntry() fail", "the FIS directory entry could not be written"},
        {"UPDTRollBack() fail", "the rollback could not restore every partition"},
        {"buildnumber or major version == 0", "a version record gives build or major version 0"},
    };
    for (const auto &[call, words] : calls)
        if (message.find(call) != std::string::npos) return std::string(words) + " (" + message + ")";
    // The greedy capture runs to the last "] fail" on the line, so a bracketed name with its own
    // brackets is kept whole.
    static const std::regex unlock("unlock \\[(.*)\\] fail");
    std::smatch match;
    if (std::regex_search(message, match, unlock))
        return "the flash refused to unlock " + match[1].str() + " (" + message + ")";
    // A message that matches nothing is returned unchanged.
    return message;
}

std::string failure_cause(const RunResult &result) {
    static const std::regex builds("orgBuildNumber = ([0-9]+), newBuildNumber=([0-9]+)");
    static const std::regex models("szOrgCompany = \\[(.*)\\], szNewCompany=\\[(.*)\\]");
    static const std::regex failure("fail|exceed|can ?not|error|invalid|refus|== 0", std::regex::icase);
    // This first pass lets a build or model refusal anywhere in the log take precedence over any
    // failure message, and the first such line decides.
    for (const std::string &line : result.syslog) {
        std::smatch match;
        if (std::regex_search(line, match, builds)) {
            if (match[1] == match[2])
                return "the appliance already has build " + match[1].str() + ", the package's build";
            return "the package's build " + match[2].str() + " is not above the installed build " + match[1].str();
        }
        if (std::regex_search(line, match, models))
            return "the package is for model [" + match[2].str() + "], the appliance is [" + match[1].str() + "]";
    }
    for (const std::string &line : result.syslog) {
        std::string message = log_message(line);
        // These two are the updater's generic closing lines; they are skipped so that the specific
        // message before them is reported.
        if (message.rfind("Failed to accomplish the update!", 0) == 0 || message.rfind("fail to analyze", 0) == 0)
            continue;
        // The first remaining line whose message looks like a failure is the cause; it is trimmed
        // and turned into words.
        if (std::regex_search(message, failure)) {
            while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
            return in_words(message);
        }
    }
    // When no log line explains the failure, the message file is used; with no message file
    // either, the cause is empty.
    if (result.message) return "the updater's message: " + *result.message;
    return {};
}

namespace {

// What the report's table and verdict rest on.
struct RunFacts {
    std::vector<PartitionRun> runs;
    bool touched = false;    // the run backed up, erased or changed a partition
    // Counts of partitions now found "old" or "new"; torn is set if any partition is "torn".
    int old_ones = 0, new_ones = 0;
    bool torn = false;
};

RunFacts facts_of(const RunResult &result, const Inspection &inspection) {
    RunFacts facts;
    facts.runs = partition_runs(result, inspection);
    // A run that reached the flash sent at least one record past the analysis stage.
    const bool reached_flash = std::any_of(result.progress.begin(), result.progress.end(),
                                           [](const Progress &progress) { return progress.stage != 'A'; });
    for (const PartitionRun &run : facts.runs) {
        // Compared with the last run that changed the flash when this one did not get there.
        facts.touched |= run.backed_up || run.erases > 0 || (reached_flash && run.now != "old");
        facts.old_ones += run.now == "old";
        facts.new_ones += run.now == "new";
        facts.torn |= run.now == "torn";
    }
    return facts;
}

std::string verdict_of(const RunResult &result, const Inspection &inspection, const RunFacts &facts) {
    std::ostringstream out;
    const std::string recovery = recovery_of(result);
    // A zero exit with audit problems does not count as success and falls through to the failure
    // verdicts.
    const bool succeeded = !result.signal && result.status == 0 && inspection.audit.empty();
    // Interruption takes precedence over a cut, and a cut over a plain failure.
    const char *failed = result.interrupted ? "INTERRUPTED" : !result.cut.empty() ? "CUT OFF" : "FAILED";
    out << (recovery.empty() ? "" : recovery + "; then ");
    // The order of the branches matters: success, then already installed, untouched, torn, audit
    // problems, no new images, and last a mix of whole old and new images.
    if (succeeded && result.version_before != result.version_after)
        out << "UPDATED from " << result.version_before << " to " << result.version_after;
    else if (succeeded)
        out << "the updater succeeded; the installed version stays " << result.version_after;
    else if (already_installed(result))
        out << "NOTHING TO DO, the appliance already has build " << build_of(result.version_before)
            << "; the flash is untouched";
    else if (!facts.touched && inspection.audit.empty())
        out << failed << ", the flash is untouched";
    else if (facts.torn)
        out << failed << ", and the flash is torn: kestsim inspect lists the partitions";
    else if (!inspection.audit.empty())
        out << failed << ", and the audit found problems (above): run the update again";
    else if (facts.new_ones == 0)
        out << failed << ", the flash holds its old images";
    else
        out << failed << ", the flash holds whole images: " << facts.new_ones << " new, " << facts.old_ones << " old";
    return out.str();
}

}  // namespace

// A run that never started has no facts to judge, so only its error is shown.
std::string run_verdict(const RunResult &result, const Inspection &inspection) {
    if (!result.started) return "NOT STARTED: " + result.error;
    return verdict_of(result, inspection, facts_of(result, inspection));
}

std::string format_report(const RunResult &result, const Inspection &inspection, const std::string &log_path) {
    std::ostringstream out;
    if (!result.started) {
        out << "The updater was not started: " << result.error << "\n";
        return out.str();
    }
    // The facts are computed once and shared by the partition table and the verdict.
    const RunFacts facts = facts_of(result, inspection);
    const std::string recovery = recovery_of(result);
    if (!recovery.empty()) out << "First: " << recovery << "\n";
    // The table is printed only for a run that touched the flash; otherwise this one line stands
    // in for it.
    if (!facts.touched) out << "Flash: untouched\n";
    if (facts.touched) {
        out << padded("partition", 22) << "backed up  erased  written  verified  now\n";
        for (const PartitionRun &run : facts.runs)
            out << padded("mtd" + std::to_string(run.device) + " " + run.name, 22) << padded(run.backed_up ? "yes" : "-", 11)
                << padded(std::to_string(run.erases), 8) << padded(std::to_string(run.writes), 9)
                << padded(std::to_string(run.verifies), 10) << (run.now.empty() ? "-" : run.now) << "\n";
    }
    out << "Progress: " << count_of(static_cast<long long>(result.progress.size()), "record")
        << (result.complete_history ? "" : " (polled: some may be missing)") << "; full log: " << log_path << "\n";
    // A cut and an interruption are reported on one line only, and the cut comes first.
    if (!result.cut.empty())
        out << "Cut: kestsim sent " << result.cut << "\n";
    else if (result.interrupted)
        out << "Interrupted: kestsim passed " << signal_name(result.interrupted) << " on to the updater"
            << (result.interrupted_at ? " during " + run_step(result.progress, result.interrupted_after) + " (after " +
                                            std::string(1, result.interrupted_at->stage) + ":" +
                                            std::to_string(result.interrupted_at->percent) + ")"
                                      : " as it started")
            << "\n";
    if (result.signal) {
        out << "Exit: ended by signal " << result.signal << " (" << signal_name(result.signal) << ")"
            << (result.timed_out ? " (" + result.error + ")" : "") << "\n";
    } else {
        out << "Exit code " << result.status << ": " << exit_meaning(result.status) << "\n";
        // A cause is looked for only on a non-zero exit; a run ended by a signal gets none.
        if (result.status != 0) {
            std::string cause = failure_cause(result);
            out << "Cause: " << (cause.empty() ? "not in the system log (see the full log)" : cause) << "\n";
        }
    }
    const std::vector<std::string> warnings = failed_steps(result);
    for (size_t i = 0; i < warnings.size() && i < kWarningsShown; ++i) out << "Warning: " << warnings[i] << "\n";
    // For example, 8 failed steps print 5 warnings and "3 more failed steps".
    if (warnings.size() > kWarningsShown)
        out << "Warning: " << warnings.size() - kWarningsShown << " more failed steps in the full log\n";
    if (!inspection.audit.empty()) {
        out << "Audit:\n";
        for (const std::string &problem : inspection.audit) out << "  " << problem << "\n";
    }
    out << "Verdict: " << verdict_of(result, inspection, facts) << "\n";
    return out.str();
}

// Used after a second interrupt, when kestsim no longer waits for the updater; it points the
// reader to an inspection of the root.
std::string format_abandoned(const RunResult &result, const std::string &root) {
    std::ostringstream out;
    out << "kestsim stopped waiting after a second " << signal_name(result.abandoned)
        << "; the updater goes on in the background and ends as it decides";
    if (result.interrupted) out << " (it was passed " << signal_name(result.interrupted) << ")";
    out << ".\nOnce it has ended (kestsim run refuses this root until then), see what it did:\n  kestsim inspect "
        << root << "\n";
    return out.str();
}

// A raw dump of the run: exit, every progress record as stage:percent, the message file and both
// logs, with no judgement.
std::string format_run(const RunResult &result) {
    std::ostringstream out;
    if (!result.started) {
        out << "The updater was not started: " << result.error << "\n";
        return out.str();
    }
    if (result.signal)
        out << "Exit: ended by signal " << result.signal << " (" << signal_name(result.signal) << ")"
            << (result.timed_out ? " (" + result.error + ")" : "") << "\n";
    else
        out << "Exit status: " << result.status << " (" << exit_meaning(result.status) << ")\n";
    std::vector<std::string> records;
    for (const Progress &p : result.progress) records.push_back(std::string(1, p.stage) + ":" + std::to_string(p.percent));
    section(out, "Progress records", records, "none");
    if (!result.message)
        out << "Message file: not written\n";
    else
        out << "Message file: " << *result.message << (result.message->ends_with('\n') ? "" : "\n");
    section(out, "Update log (this run)", result.log, "nothing");
    // Some messages end in a newline of their own: no blank lines for them.
    std::vector<std::string> syslog;
    for (const std::string &line : result.syslog)
        if (!line.empty()) syslog.push_back(line);
    section(out, "System log (this run; the first number is the message's priority, 3 = error)", syslog, "nothing");
    // The output section is printed only when the updater wrote something, so its empty
    // placeholder is never shown.
    if (!result.output.empty()) section(out, "Updater output", split_lines(result.output), "");
    return out.str();
}

}  // namespace kest::kestsim
