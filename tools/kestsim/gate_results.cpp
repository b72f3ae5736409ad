/*
 * Turns a gate run's results into text and back. GroupBase, RunLook and Summary are written as
 * JSON objects through the Object builder and rebuilt from parsed JsonValue trees member by
 * member, with a default for each missing member. cell_json renders one cell's line. write_results
 * then writes four files from those lines and the parsed cells: the summary, the JSON lines, a
 * JUnit XML file and an HTML report. The JUnit and HTML writers read each cell only by the member
 * names cell_json writes ("verdict", "group", "fault", "findings", "reproduce", "svg" and so on),
 * so renaming one breaks both.
 */
#include "tools/kestsim/gate_results.hpp"

#include <cstdio>
#include <map>
#include <sstream>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/json_writer.hpp"
#include "tools/kestsim/xml_text.hpp"

namespace kest::kestsim::gate {

namespace {

// Each value is written as a quoted string. std::map iterates keys in sorted order, so equal maps
// always give the same text.
std::string map_json(const std::map<std::string, std::string> &map) {
    Object object;
    for (const auto &[key, value] : map) object.add(key, quoted(value));
    return object.str();
}

// Keeps each member's text whatever its kind. A value with no members gives an empty map.
std::map<std::string, std::string> map_from(const JsonValue &value) {
    std::map<std::string, std::string> map;
    for (const auto &[key, member] : value.members) map[key] = member.text;
    return map;
}

// Collects each array item's text in order. A value with no items gives an empty vector.
std::vector<std::string> strings_from(const JsonValue &value) {
    std::vector<std::string> out;
    for (const JsonValue &item : value.items) out.push_back(item.text);
    return out;
}

// The member names here must match the ones look_from reads, since a worker's JSON is parsed back
// with them.
std::string look_json(const RunLook &look) {
    return Object()
        .add("status", look.status)
        .flag("killed", look.killed)
        .add("final_record", text_or_null(look.final_record))
        .add("flash", map_json(look.flash))
        .add("overall", quoted(look.overall))
        .add("audit", strings(look.audit))
        .flag("boot_loader_touched", look.boot_loader_touched)
        .flag("config_as_clean", look.config_as_clean)
        .add("left_behind", strings(look.left_behind))
        .flag("refused_before_start", look.refused_before_start)
        .str();
}

// A member that is absent or of another kind falls back: status to -1, the strings to empty, the
// lists and maps to empty.
RunLook look_from(const JsonValue &value) {
    RunLook look;
    look.status = static_cast<int>(value["status"].integer_or(-1));
    look.killed = value["killed"].boolean;
    look.final_record = value["final_record"].string_or("");
    look.flash = map_from(value["flash"]);
    look.overall = value["overall"].string_or("");
    look.audit = strings_from(value["audit"]);
    look.boot_loader_touched = value["boot_loader_touched"].boolean;
    look.config_as_clean = value["config_as_clean"].boolean;
    look.left_behind = strings_from(value["left_behind"]);
    look.refused_before_start = value["refused_before_start"].boolean;
    return look;
}

// Only the exact verdict "fail" counts. An "interrupted" or missing verdict is not a failure.
bool cell_failed(const JsonValue &cell) { return cell["verdict"].string_or("") == "fail"; }

std::string junit(const Summary &summary, const std::vector<JsonValue> &cells) {
    // Adding a bool adds 0 or 1. For example, verdicts pass, fail, interrupted give tests=3,
    // failures=1, skipped=1.
    size_t failures = 0, skipped = 0;
    for (const JsonValue &cell : cells) {
        failures += cell_failed(cell);
        skipped += cell["verdict"].string_or("") == "interrupted";
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"kestsim gate\" tests=\"" << cells.size() << "\" failures=\"" << failures << "\">\n"
        << "  <testsuite name=\"" << xml_text("package " + summary.package_version) << "\" tests=\""
        << cells.size() << "\" failures=\"" << failures << "\" skipped=\"" << skipped << "\" time=\""
        << summary.seconds << "\">\n";
    for (const JsonValue &cell : cells) {
        out << "    <testcase classname=\"" << xml_text(cell["group"].string_or("")) << "\" name=\""
            << xml_text(cell["fault"].string_or("")) << "\" time=\"" << cell["seconds"].number << "\"";
        // A failure's message is its first finding, or "failed" when there are none. Its body
        // lists every finding, one per line, then the command to reproduce the cell.
        if (cell_failed(cell)) {
            std::string findings;
            for (const JsonValue &finding : cell["findings"].items) findings += finding.text + "\n";
            out << ">\n      <failure message=\""
                << xml_text(cell["findings"].items.empty() ? "failed" : cell["findings"].items.front().text)
                << "\">" << xml_text(findings + "reproduce: " + cell["reproduce"].string_or("")) << "</failure>\n"
                << "    </testcase>\n";
        } else if (cell["verdict"].string_or("") == "interrupted") {
            // Interrupted cells are reported as skipped, not failed, matching the skipped count in
            // the testsuite header.
            out << ">\n      <skipped message=\"the gate was interrupted\"/>\n    </testcase>\n";
        } else {
            // A passing cell closes as an empty element.
            out << "/>\n";
        }
    }
    out << "  </testsuite>\n</testsuites>\n";
    return out.str();
}

std::string html(const Summary &summary, const std::vector<JsonValue> &cells) {
    // The matrix: one row per build, one column per appliance, each square
    // coloured by its worst cell and counting the cells that held.
    std::vector<std::string> groups;
    // std::map sorts its keys, so groups keeps the order in which each group first appears.
    std::map<std::string, std::pair<size_t, size_t>> held;  // group -> held, all
    for (const JsonValue &cell : cells) {
        const std::string group = cell["group"].string_or("");
        // This must be checked before held[group] below, because operator[] inserts the key.
        // Otherwise no group would ever be pushed.
        if (!held.count(group)) groups.push_back(group);
        held[group].second += 1;
        held[group].first += cell["verdict"].string_or("") == "pass";
    }
    size_t failures = 0;
    for (const JsonValue &cell : cells) failures += cell_failed(cell);
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        << "<title>kestsim gate: package " << xml_text(summary.package_version) << "</title>\n"
        << "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}"
           "td,th{border:1px solid #999;padding:.3em .6em;text-align:left}"
           ".pass{background:#c8efc8}.fail{background:#f4b4b4}.interrupted{background:#eee}"
           "code{font-size:90%}</style></head><body>\n"
        << "<h1>kestsim gate: package " << xml_text(summary.package_version) << "</h1>\n"
        << "<p id=\"verdict\">" << cells.size() << " cells, " << failures << " failed"
        << (summary.interrupted ? ", interrupted: the cells run so far" : "")
        << (cells.size() < summary.cells_in_matrix
                ? ", " + std::to_string(summary.cells_in_matrix - cells.size()) + " of the matrix not in these results"
                : "")
        << ". Package " << xml_text(summary.package_dir) << ", faults " << xml_text(summary.faults)
        << ", kills " << summary.kills << ".</p>\n";
    out << "<h2>Matrix</h2>\n<table id=\"matrix\"><tr><th>build / appliance</th><th>cells held</th></tr>\n";
    for (const std::string &group : groups) {
        // A row shows "pass" only when every cell in it passed. One interrupted cell makes the row
        // show "fail".
        const auto [pass, all] = held[group];
        out << "<tr class=\"" << (pass == all ? "pass" : "fail") << "\"><td>" << xml_text(group) << "</td><td>"
            << pass << " / " << all << "</td></tr>\n";
    }
    out << "</table>\n<h2>Cells</h2>\n<table id=\"cells\"><tr><th>#</th><th>cell</th><th>exit</th><th>flash</th>"
           "<th>findings</th><th>files</th></tr>\n";
    for (const JsonValue &cell : cells) {
        const std::string verdict = cell["verdict"].string_or("");
        // The verdict is used directly as the row's class, so it picks up the .pass, .fail or
        // .interrupted style.
        out << "<tr class=\"" << verdict << "\"><td>" << cell["index"].integer_or(0) << "</td><td>"
            << xml_text(cell["id"].string_or("")) << "</td><td>" << cell["run"]["status"].integer_or(-1)
            << "</td><td>" << xml_text(cell["run"]["overall"].string_or("")) << "</td><td>";
        for (const JsonValue &finding : cell["findings"].items) out << xml_text(finding.text) << "<br>";
        out << "</td><td><a href=\"" << xml_text(cell["log"].string_or("")) << "\">log</a>";
        // cell_json writes svg as null when a cell has no picture. string_or("") then gives empty,
        // and no flash link is written.
        if (!cell["svg"].string_or("").empty())
            out << " <a href=\"" << xml_text(cell["svg"].text) << "\">flash</a>";
        // Only failing cells show the reproduce command.
        if (verdict == "fail") out << "<br><code>" << xml_text(cell["reproduce"].string_or("")) << "</code>";
        out << "</td></tr>\n";
    }
    out << "</table>\n</body></html>\n";
    return out.str();
}

}  // namespace

// The clean run's fields are flattened to top-level members (requests, written, partitions,
// disk_on_chip), and group_base_from reads them back from the same place.
std::string group_base_json(const GroupBase &base) {
    return Object()
        .add("error", quoted(base.error))
        .add("root", quoted(base.root))
        .add("before", map_json(base.before))
        .add("after", map_json(base.after))
        .add("fis_partition", quoted(base.fis_partition))
        .add("config", quoted(base.config))
        .add("requests", strings(base.clean.requests))
        .add("written", strings(base.clean.written))
        .add("partitions", strings(base.clean.partitions))
        .flag("disk_on_chip", base.clean.disk_on_chip)
        .add("clean_look", look_json(base.clean_look))
        .add("clean_log", quoted(base.clean_log))
        .add("clean_seconds", std::to_string(base.clean_seconds))
        .str();
}

std::optional<GroupBase> group_base_from(const JsonValue &value) {
    // A value that is not an object gives nullopt rather than an empty GroupBase, so the caller
    // can tell that a worker's hand-off was unusable.
    if (value.kind != JsonValue::Kind::kObject) return std::nullopt;
    GroupBase base;
    base.error = value["error"].string_or("");
    base.root = value["root"].string_or("");
    base.before = map_from(value["before"]);
    base.after = map_from(value["after"]);
    base.fis_partition = value["fis_partition"].string_or("");
    base.config = value["config"].string_or("");
    base.clean.requests = strings_from(value["requests"]);
    base.clean.written = strings_from(value["written"]);
    base.clean.partitions = strings_from(value["partitions"]);
    base.clean.disk_on_chip = value["disk_on_chip"].boolean;
    base.clean_look = look_from(value["clean_look"]);
    base.clean_log = value["clean_log"].string_or("");
    base.clean_seconds = value["clean_seconds"].number;
    return base;
}

std::string cell_json(const CellResult &result, const std::string &reproduce, const std::string &log,
                      const std::string &svg, bool interrupted) {
    // Each rerun is rendered as its own object and then joined into a JSON array by hand. For
    // example, two looks give "[{...}, {...}]", and no reruns give "[]".
    std::vector<std::string> reruns;
    for (const RunLook &look : result.reruns) reruns.push_back(look_json(look));
    std::string rerun_list = "[";
    for (size_t i = 0; i < reruns.size(); ++i) rerun_list += (i ? ", " : "") + reruns[i];
    rerun_list += "]";
    char seconds[32];
    // Keeps three decimals: 1.23456 becomes "1.235". The 32-byte buffer bounds the output through
    // snprintf.
    std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
    return Object()
        .add("index", static_cast<long long>(result.cell.index))
        .add("id", quoted(result.cell.id))
        .add("group", quoted(result.group.id()))
        .add("build", result.group.build)
        .add("appliance", quoted(result.group.appliance.name))
        .add("fault", quoted(result.cell.fault.name))
        .add("verdict", quoted(interrupted ? "interrupted" : result.verdict.holds() ? "pass" : "fail"))
        .add("findings", strings(result.verdict.findings))
        .add("run", look_json(result.run))
        .add("reruns", rerun_list)
        .add("seconds", std::string(seconds))
        .add("reproduce", quoted(reproduce))
        .add("log", quoted(log))
        .add("svg", svg.empty() ? "null" : quoted(svg))
        .str();
}

// Ends with a newline, unlike cell_json's lines, because this text is written as a whole file.
std::string summary_json(const Summary &summary) {
    std::vector<std::string> builds, shards;
    for (int build : summary.builds) builds.push_back(std::to_string(build));
    for (size_t shard : summary.shards) shards.push_back(std::to_string(shard));
    // Joins already-rendered numbers into an array. For example, builds {3, 5} give "[3, 5]".
    auto numbers = [](const std::vector<std::string> &items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
        return out + "]";
    };
    return Object()
               .add("package_dir", quoted(summary.package_dir))
               .add("package_id", quoted(summary.package_id))
               .add("package_version", quoted(summary.package_version))
               .add("matrix_id", quoted(summary.matrix_id))
               .add("cells_in_matrix", static_cast<long long>(summary.cells_in_matrix))
               .add("shards", numbers(shards))
               .add("shard_count", static_cast<long long>(summary.shard_count))
               .add("faults", quoted(summary.faults))
               .add("kills", summary.kills)
               .add("builds", numbers(builds))
               .add("appliances", strings(summary.appliances))
               .flag("interrupted", summary.interrupted)
               .add("seconds", std::to_string(summary.seconds))
               .str() +
           "\n";
}

std::optional<Summary> summary_from(const JsonValue &value) {
    // A string package_id is required, so a parsed object lacking it is not taken as a summary.
    if (value.kind != JsonValue::Kind::kObject || value["package_id"].kind != JsonValue::Kind::kString) return std::nullopt;
    Summary summary;
    summary.package_dir = value["package_dir"].string_or("");
    summary.package_id = value["package_id"].string_or("");
    summary.package_version = value["package_version"].string_or("");
    summary.matrix_id = value["matrix_id"].string_or("");
    summary.cells_in_matrix = static_cast<size_t>(value["cells_in_matrix"].integer_or(0));
    // Shards and builds are read as JSON numbers and cast, so a fractional value is truncated.
    for (const JsonValue &shard : value["shards"].items) summary.shards.push_back(static_cast<size_t>(shard.number));
    // A missing shard_count falls back to 1, the same as Summary's own default.
    summary.shard_count = static_cast<size_t>(value["shard_count"].integer_or(1));
    summary.faults = value["faults"].string_or("");
    summary.kills = static_cast<int>(value["kills"].integer_or(0));
    for (const JsonValue &build : value["builds"].items) summary.builds.push_back(static_cast<int>(build.number));
    summary.appliances = strings_from(value["appliances"]);
    summary.interrupted = value["interrupted"].boolean;
    summary.seconds = value["seconds"].number;
    return summary;
}

std::string write_results(const std::string &dir, const Summary &summary, const std::vector<JsonValue> &cells,
                          const std::vector<std::string> &lines) {
    std::string jsonl;
    // Each line gets its newline here, so cells.jsonl holds one cell per line in the order the
    // caller gives.
    for (const std::string &line : lines) jsonl += line + "\n";
    // The || chain stops at the first failed write, so later files are not written while earlier
    // ones stay on disk. The message names only the directory.
    if (!sim::write_state(dir + "/summary.json", summary_json(summary)) ||
        !sim::write_state(dir + "/cells.jsonl", jsonl) || !sim::write_state(dir + "/junit.xml", junit(summary, cells)) ||
        !sim::write_state(dir + "/report.html", html(summary, cells)))
        return "cannot write the results into " + dir;
    // An empty string means every file was written.
    return {};
}

}  // namespace kest::kestsim::gate
