// kestsim's reports in words, for people reading a terminal.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace kest::kestsim {

namespace {

std::string padded(const std::string &text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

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
    std::string text = std::regex_replace(line, priority, "", std::regex_constants::format_first_only);
    return std::regex_replace(text, position, "", std::regex_constants::format_first_only);
}

}  // namespace

std::string format_inspection(const Inspection &inspection) {
    std::ostringstream out;
    if (!inspection.installed_version.empty() || !inspection.package_version.empty())
        out << "Installed version: " << (inspection.installed_version.empty() ? "unknown" : inspection.installed_version)
            << "; package version: " << (inspection.package_version.empty() ? "no package" : inspection.package_version)
            << "\n";
    if (inspection.disk_on_chip) {
        const sim::MSysChip &chip = *inspection.chip;
        out << "Flash: disk-on-chip, " << chip.capacity << " units of " << count_of(chip.unit_size, "byte") << ", "
            << chip.formatted << " formatted\n";
        out << "  device  " << padded("name", 16) << "units  bytes\n";
        const auto &table = image_partitions();
        for (size_t i = 0; i < chip.units.size(); ++i)
            out << "  mtd" << i << "    " << padded(i < table.size() ? table[i].second : "", 16)
                << padded(std::to_string(chip.units[i]), 5) << "  " << hex(uint64_t{chip.units[i]} * chip.unit_size)
                << "\n";
    } else if (inspection.fis_flash) {
        const sim::FlashGeometry &g = *inspection.geometry;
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
        out << "Since the snapshot (old: as before, new: the package's image, torn: neither):\n";
        for (const PartitionChange &c : inspection.changes)
            out << "  mtd" << c.device << " " << padded("[" + c.name + "]", 17) << padded(c.state, 8) << c.what << "\n";
        if (inspection.fis_flash) section(out, "FIS directory changes", inspection.fis_changes, "none");
    }
    section(out, "Audit", inspection.audit, "clean");
    return out.str();
}

OverallProgress ProgressTracker::next(const Progress &progress) {
    OverallProgress result;
    result.failed = progress.percent < 0;
    const int p = std::clamp(progress.percent, 0, 100);
    result.stage_percent = p;
    // Each stage's share of the whole run, in the order the run takes them.
    switch (progress.stage) {
    case 'A':
        result.stage = "analysing";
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
            result.stage_percent = std::min(100, p * 100 / 60);
            result.overall = 10 + std::min(p, 60) * 20 / 60;
        } else {
            result.stage = "writing";
            result.stage_percent = std::max(0, p - 60) * 100 / 40;
            result.overall = 30 + std::max(0, p - 60) * 55 / 40;
        }
        break;
    case 'C':
        result.stage = "migrating";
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
    previous_ = progress;
    if (result.failed) {
        result.stage_percent = 0;
        result.overall = overall_;
        return result;
    }
    overall_ = std::max(overall_, result.overall);
    result.overall = overall_;
    return result;
}

std::string render_bar(const OverallProgress &progress, int columns) {
    char tail[64];
    if (progress.failed)
        std::snprintf(tail, sizeof tail, " %3d%%  %s failed", progress.overall, progress.stage.c_str());
    else
        std::snprintf(tail, sizeof tail, " %3d%%  %s %d%%", progress.overall, progress.stage.c_str(),
                      progress.stage_percent);
    // Room for the brackets and the tail, one column spare so the cursor
    // never wraps; at least 10 cells, at most 40.
    int width = std::clamp(columns - 1 - 2 - static_cast<int>(std::strlen(tail)), 10, 40);
    int filled = progress.overall * width / 100;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
           "]" + tail;
}

std::vector<PartitionRun> partition_runs(const RunResult &result, const Inspection &inspection) {
    std::vector<PartitionRun> runs;
    for (const PartitionChange &change : inspection.changes) runs.push_back({change.device, change.name, false, 0, 0, 0, {}});
    static const std::regex backup("b@ckup");
    static const std::regex device("/dev/mtd([0-9]+)");
    static const std::regex step("Try to (Erase|Write|Verify) MTD Partition\\(/dev/mtd([0-9]+)\\)");
    for (const std::string &line : result.syslog) {
        std::smatch match;
        auto find = [&runs](int number) -> PartitionRun * {
            for (PartitionRun &run : runs)
                if (run.device == number) return &run;
            return nullptr;
        };
        if (std::regex_search(line, match, step)) {
            if (PartitionRun *run = find(std::stoi(match[2]))) {
                if (match[1] == "Erase") ++run->erases;
                else if (match[1] == "Write") ++run->writes;
                else ++run->verifies;
            }
        } else if (line.find("command=[") != std::string::npos && std::regex_search(line, backup) &&
                   std::regex_search(line, match, device)) {
            if (PartitionRun *run = find(std::stoi(match[1]))) run->backed_up = true;
        }
    }
    for (size_t i = 0; i < runs.size() && i < inspection.changes.size(); ++i) runs[i].now = inspection.changes[i].state;
    return runs;
}

std::string failure_cause(const RunResult &result) {
    static const std::regex builds("orgBuildNumber = ([0-9]+), newBuildNumber=([0-9]+)");
    static const std::regex models("szOrgCompany = \\[(.*)\\], szNewCompany=\\[(.*)\\]");
    static const std::regex failure("fail|exceed|can ?not|error|invalid|refus", std::regex::icase);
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
        if (message.rfind("Failed to accomplish the update!", 0) == 0 || message.rfind("fail to analyze", 0) == 0)
            continue;
        if (std::regex_search(message, failure)) {
            while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
            return message;
        }
    }
    if (result.message) return "the updater's message: " + *result.message;
    return {};
}

std::string format_report(const RunResult &result, const Inspection &inspection, const std::string &log_path) {
    std::ostringstream out;
    if (!result.started) {
        out << "The updater was not started: " << result.error << "\n";
        return out.str();
    }
    const std::vector<PartitionRun> runs = partition_runs(result, inspection);
    bool touched = false;
    int old_ones = 0, new_ones = 0;
    for (const PartitionRun &run : runs) {
        touched |= run.backed_up || run.erases > 0 || run.now != "old";
        old_ones += run.now == "old";
        new_ones += run.now == "new";
    }
    if (!touched) out << "Flash: untouched\n";
    if (touched) {
        out << padded("partition", 22) << "backed up  erased  written  verified  now\n";
        for (const PartitionRun &run : runs)
            out << padded("mtd" + std::to_string(run.device) + " " + run.name, 22) << padded(run.backed_up ? "yes" : "-", 11)
                << padded(std::to_string(run.erases), 8) << padded(std::to_string(run.writes), 9)
                << padded(std::to_string(run.verifies), 10) << (run.now.empty() ? "-" : run.now) << "\n";
    }
    out << "Progress: " << count_of(static_cast<long long>(result.progress.size()), "record")
        << (result.complete_history ? "" : " (polled: some may be missing)") << "; full log: " << log_path << "\n";
    bool torn = false;
    for (const PartitionRun &run : runs) torn |= run.now == "torn";
    bool succeeded = !result.signal && result.status == 0 && inspection.audit.empty();
    if (result.signal) {
        out << "Exit: killed by signal " << result.signal << (result.timed_out ? " (" + result.error + ")" : "") << "\n";
    } else {
        out << "Exit code " << result.status << ": " << exit_meaning(result.status) << "\n";
        if (result.status != 0) {
            std::string cause = failure_cause(result);
            out << "Cause: " << (cause.empty() ? "not in the system log (see the full log)" : cause) << "\n";
        }
    }
    out << "Verdict: ";
    if (succeeded && result.version_before != result.version_after)
        out << "UPDATED from " << result.version_before << " to " << result.version_after << "\n";
    else if (succeeded)
        out << "the updater succeeded; the installed version stays " << result.version_after << "\n";
    else if (torn)
        out << "FAILED, and the flash is torn: kestsim inspect lists the partitions\n";
    else if (new_ones == 0)
        out << "FAILED, the flash holds its old images\n";
    else
        out << "FAILED, the flash holds whole images: " << new_ones << " new, " << old_ones << " old\n";
    return out.str();
}

std::string format_run(const RunResult &result) {
    std::ostringstream out;
    if (!result.started) {
        out << "The updater was not started: " << result.error << "\n";
        return out.str();
    }
    if (result.signal)
        out << "Exit: killed by signal " << result.signal << (result.timed_out ? " (" + result.error + ")" : "") << "\n";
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
    if (!result.output.empty()) section(out, "Updater output", split_lines(result.output), "");
    return out.str();
}

}  // namespace kest::kestsim
