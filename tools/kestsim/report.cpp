// kestsim's reports in words, for people reading a terminal.
#include <cstdio>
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

}  // namespace

std::string format_inspection(const Inspection &inspection) {
    std::ostringstream out;
    if (inspection.disk_on_chip) {
        const sim::MSysChip &chip = *inspection.chip;
        out << "Flash: disk-on-chip, " << chip.capacity << " units of " << chip.unit_size << " bytes, "
            << chip.formatted << " formatted\n";
        out << "  device  units  bytes\n";
        for (size_t i = 0; i < chip.units.size(); ++i)
            out << "  mtd" << i << "    " << padded(std::to_string(chip.units[i]), 5) << "  "
                << hex(uint64_t{chip.units[i]} * chip.unit_size) << "\n";
    } else if (inspection.fis_flash) {
        const sim::FlashGeometry &g = *inspection.geometry;
        out << "Flash: " << hex(g.base) << " to " << hex(uint64_t{g.base} + g.size) << " (" << (g.size / 1024)
            << " KiB), erase blocks of " << hex(g.erase_size, 0) << ", FIS directory on mtd" << g.fis_device << "\n";
        out << "FIS directory (" << inspection.fis.size() << " entries):\n";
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
        out << "Changes since the snapshot:\n";
        for (const PartitionChange &c : inspection.changes)
            out << "  mtd" << c.device << " " << padded("[" + c.name + "]", 17) << c.what << "\n";
        if (inspection.fis_flash) section(out, "FIS directory changes", inspection.fis_changes, "none");
    }
    section(out, "Audit", inspection.audit, "clean");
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
    if (result.final_progress)
        out << "Progress file: " << result.final_progress->stage << ":" << result.final_progress->percent << " ("
            << stage_name(result.final_progress->stage) << ")\n";
    else
        out << "Progress file: not written\n";
    if (!result.message)
        out << "Message file: not written\n";
    else
        out << "Message file: " << *result.message << (result.message->ends_with('\n') ? "" : "\n");
    section(out, "Update log (this run)", result.log, "nothing");
    // Some messages end in a newline of their own: no blank lines for them.
    std::vector<std::string> syslog;
    for (const std::string &line : result.syslog)
        if (!line.empty()) syslog.push_back(line);
    section(out, "System log (this run)", syslog, "nothing");
    if (!result.output.empty()) section(out, "Updater output", split_lines(result.output), "");
    return out.str();
}

}  // namespace kest::kestsim
