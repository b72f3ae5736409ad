// The gate's results directory: one JSON line per cell (cells.jsonl), the
// run's summary (summary.json), a JUnit file for CI dashboards (junit.xml)
// and a report for people (report.html), beside each cell's log (logs/) and,
// for failing cells, a picture of the flash (flash/).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kestsim/gate_cell.hpp"
#include "tools/kestsim/json_value.hpp"

namespace kest::kestsim::gate {

struct Summary {
    std::string package_dir, package_id, package_version;
    std::string matrix_id;             // digest of every cell's id, in order
    size_t cells_in_matrix = 0;
    std::vector<size_t> shards;        // the shards these results hold (1-based)
    size_t shard_count = 1;
    std::string faults;
    int kills = 0;
    std::vector<int> builds;
    std::vector<std::string> appliances;
    bool interrupted = false;          // stopped by Ctrl-C: the cells run so far
    double seconds = 0;
};

// The JSON text of what a group's clean run showed, and back, so that a
// worker process can hand it to the gate.
std::string group_base_json(const GroupBase &base);
std::optional<GroupBase> group_base_from(const JsonValue &value);

// One cell's line of cells.jsonl (no newline). `log` and `svg`: the paths
// of its files within the results directory (svg empty when none).
std::string cell_json(const CellResult &result, const std::string &reproduce, const std::string &log,
                      const std::string &svg, bool interrupted);

std::string summary_json(const Summary &summary);
std::optional<Summary> summary_from(const JsonValue &value);

// Writes summary.json, cells.jsonl (the lines in index order), junit.xml
// and report.html into `dir`. Returns the problem, or empty.
std::string write_results(const std::string &dir, const Summary &summary, const std::vector<JsonValue> &cells,
                          const std::vector<std::string> &lines);

}  // namespace kest::kestsim::gate
