// The gate's matrix: installed builds, appliances and faults, and the judge
// of one cell.
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "tools/kestsim/gate.hpp"
#include "updater/analysis/migration_builds.hpp"

namespace kest::kestsim::gate {

namespace {

// Default builds start from this first span.
constexpr int kFirstBuild = 100;

// At most nine digits are allowed, so stoi cannot overflow an int.
bool all_digits(const std::string &text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// The list is built once, on first use, and shared by every caller.
const std::vector<Appliance> &known_appliances() {
    static const std::vector<Appliance> appliances = {
        {"standard", {}, 0},
        {"lumo", {"--edition", "lumo"}, 0},
        {"msys", {"--msys"}, 0},
        {"raid", {"--raid"}, 0},
        // The boot loader's entry claims no data: all of its partition looks spare.
        {"datalen0", {"--fis-entry", "RedBoot:datalen=0"}, 0},
        {"users2000", {}, 2000},
    };
    return appliances;
}

std::vector<int> default_builds(int package_build) {
    std::set<int> builds;
    int start = kFirstBuild;
    std::vector<int> ends(std::begin(updt_builds::kSpanEnds), std::end(updt_builds::kSpanEnds));
    std::sort(ends.begin(), ends.end());
    // Spans are walked in rising order of their ends. Each span that begins below the package
    // build gives its last build, capped at package_build - 1, and ends below `start` are skipped.
    // With ends {200, 500} and package 400 the result is {200, 399}; with package 800 it is {200,
    // 500, 799}.
    for (int end : ends) {
        if (end < start) continue;
        if (start >= package_build) break;
        builds.insert(std::min(end, package_build - 1));
        start = end + 1;
    }
    if (start < package_build) builds.insert(package_build - 1);
    return {builds.begin(), builds.end()};
}

std::vector<int> parse_builds(const std::string &text, int package_build, std::string &error) {
    std::set<int> builds;
    const size_t dash = text.find('-');
    // Any dash makes the text a range, so "1-2-3" fails the digit check on its second part.
    if (dash != std::string::npos) {
        const std::string low = text.substr(0, dash), high = text.substr(dash + 1);
        if (!all_digits(low) || !all_digits(high) || std::stoi(low) < 1 || std::stoi(low) > std::stoi(high)) {
            error = "--builds: a range is FIRST-LAST with FIRST from 1 up to LAST, not " + text;
            return {};
        }
        const int first = std::stoi(low), last = std::stoi(high);
        builds = {first, last};
        // The range keeps its two ends plus the default builds strictly between them. With
        // defaults {200, 500, 799}, "300-700" gives {300, 500, 700}.
        for (int build : default_builds(package_build))
            if (build > first && build < last) builds.insert(build);
    } else {
        std::stringstream words(text);
        for (std::string word; std::getline(words, word, ',');) {
            // An empty word between commas fails here. Empty text yields no words and falls
            // through to "no build given".
            if (!all_digits(word) || std::stoi(word) < 1) {
                error = "--builds: build numbers from 1 up, separated by commas, not " + text;
                return {};
            }
            builds.insert(std::stoi(word));
        }
    }
    if (builds.empty()) error = "--builds: no build given";
    // A single build at or above the package's rejects the whole list.
    for (int build : builds)
        if (build >= package_build) {
            error = "--builds: the package installs build " + std::to_string(package_build) +
                    "; an appliance of build " + std::to_string(build) + " would refuse it";
            return {};
        }
    return error.empty() ? std::vector<int>(builds.begin(), builds.end()) : std::vector<int>{};
}

std::optional<FaultLevel> parse_fault_level(const std::string &text) {
    if (text == "clean") return FaultLevel::kClean;
    if (text == "single") return FaultLevel::kSingle;
    if (text == "all") return FaultLevel::kAll;
    return std::nullopt;
}

std::string fault_level_name(FaultLevel level) {
    switch (level) {
    case FaultLevel::kClean: return "clean";
    case FaultLevel::kSingle: return "single";
    case FaultLevel::kAll: return "all";
    }
    return "?";
}

std::vector<Fault> faults_for(FaultLevel level, int kills, bool full_requests, const CleanRun &clean) {
    std::vector<Fault> faults;
    // The clean fault always comes first, at every level.
    faults.push_back(Fault{"clean", {}, 0, 0, false, 0});
    if (level == FaultLevel::kClean) return faults;
    const bool all = level == FaultLevel::kAll;

    // Each request of the clean run failing: "fail mtdN REQUEST errno 5
    // attempts K", K counting that device's requests of that kind (on a
    // disk-on-chip: "fail REQUEST ...", K counting that request).
    if (full_requests || all) {
        std::map<std::string, int> attempts;
        for (const std::string &line : clean.requests) {
            std::istringstream words(line);
            std::string first, second;
            words >> first >> second;
            // On FIS flash the key is the device and its request kind. Attempts are counted per
            // key, so "mtd1 erase", "mtd1 write", "mtd1 erase" give attempts 1, 1 and 2.
            const std::string what = clean.disk_on_chip ? first : first + " " + second;
            if (what.empty() || (!clean.disk_on_chip && second.empty())) continue;
            const int attempt = ++attempts[what];
            const std::string rule = "fail " + what + " errno 5 attempts " + std::to_string(attempt);
            faults.push_back(Fault{rule, {rule}, 0, 0, false, 0});
            // At the "all" level, the first request of each key also gets a fault that fails every
            // attempt.
            if (all && attempt == 1) {
                const std::string always = "fail " + what + " errno 5";
                faults.push_back(Fault{always + " (every attempt)", {always}, 0, 0, false, 0});
            }
        }
    }
    // Read-back corruption and unreadable backups are made only for FIS flash: corruption for each
    // partition the clean run wrote, and an unreadable backup for each of its partitions.
    if (all && !clean.disk_on_chip) {
        for (const std::string &device : clean.written) {
            const std::string rule = "corrupt " + device + " offset 0x10 erases 1";
            faults.push_back(Fault{rule, {rule}, 0, 0, false, 0});
        }
        for (const std::string &partition : clean.partitions) {
            const std::string rule = "unreadable /volume1/upd@te/b@ckup/mtd_" + partition;
            faults.push_back(Fault{rule, {rule}, 0, 0, false, 0});
        }
    }

    // Cuts before evenly spread flash requests, each followed by a re-run.
    const int requests = static_cast<int>(clean.requests.size());
    std::set<int> points;
    // Kill points are k*requests/(kills+1), at least 1, and held in a set so that equal points
    // merge. With 3 kills and 10 requests they are 2, 5 and 7; with 2 requests they are only 1. A
    // run with no requests gets no kills.
    for (int kill = 1; kill <= kills && requests > 0; ++kill)
        points.insert(std::max(1, kill * requests / (kills + 1)));
    for (int point : points) {
        const std::string where = "before flash request " + std::to_string(point) + "/" + std::to_string(requests);
        faults.push_back(Fault{"kill " + where, {}, point, SIGKILL, true, 0});
        if (all) {
            faults.push_back(Fault{"Ctrl-C " + where, {}, point, SIGINT, true, 0});
            // This re-run is itself killed before its first request; a clean re-run follows it.
            faults.push_back(Fault{"kill " + where + ", the re-run killed in its recovery", {}, point, SIGKILL, true, 1});
        }
    }
    return faults;
}

// The rule for each status: 0 must leave the flash all new; 25 may leave anything but all old; -1
// (a signal) claims nothing; any other status must leave it all old. For example, status 1 with
// the flash "mixed" is false.
bool claim_true(int status, const std::string &overall) {
    switch (status) {
    case 0: return overall == "new";
    case 25: return overall != "old";  // "not in a known state"
    case -1: return true;              // ended by a signal: claims nothing
    default: return overall == "old";  // stopped before the flash, or rolled back
    }
}

namespace {

void judge_run(const RunLook &run, const std::string &which, bool carries_boot_loader,
               std::vector<std::string> &findings) {
    auto found = [&](const std::string &text) { findings.push_back(which + text); };
    // A killed run is checked only for touching the boot loader; all its other states wait for the
    // re-run.
    if (run.killed) {
        // A cut run claims nothing; the flash may be anything until the re-run.
        if (run.boot_loader_touched && !carries_boot_loader) found("sent the boot loader's device a request");
        return;
    }
    if (!claim_true(run.status, run.overall))
        found("exit " + std::to_string(run.status) + " with the flash " + run.overall + ": the exit status does not tell the truth");
    // Statuses 17 and 20, like 0, must leave no torn partition.
    const bool rollback_claimed = run.status == 17 || run.status == 20;
    for (const auto &[partition, state] : run.flash)
        if (state == "torn" && (rollback_claimed || run.status == 0))
            found(partition + " is torn after exit " + std::to_string(run.status));
    // Mixed images and audit problems are accepted only with status 25.
    if (run.overall == "mixed" && run.status != 25)
        found("the flash mixes old and new images after exit " + std::to_string(run.status));
    if (!run.audit.empty() && run.status != 25)
        for (const std::string &problem : run.audit) found("audit: " + problem);
    if (run.boot_loader_touched && !carries_boot_loader) found("sent the boot loader's device a request");
    // The configuration is compared only when the flash is all new.
    if (run.overall == "new" && !run.config_as_clean) found("the configuration differs from a clean update's");
    for (const std::string &file : run.left_behind) found("left behind " + file);
}

}  // namespace

Verdict judge(const RunLook &run, const std::vector<RunLook> &reruns, bool clean_cell, bool carries_boot_loader) {
    Verdict verdict;
    // A clean cell must exit 0 with the flash all new. When it fails, the finding says whether
    // kest-verify-package refused the package or its run failed.
    if (clean_cell && (run.status != 0 || run.overall != "new")) {
        verdict.findings.push_back(
            run.refused_before_start
                ? "the package was refused before its updater started: it does not serve this appliance"
                : "the clean run ended " + std::to_string(run.status) + " with the flash " + run.overall +
                      ": the package does not serve this appliance");
    }
    judge_run(run, "", carries_boot_loader, verdict.findings);
    // Findings of re-runs are prefixed "re-run N: ", counting from 1.
    for (size_t at = 0; at < reruns.size(); ++at)
        judge_run(reruns[at], "re-run " + std::to_string(at + 1) + ": ", carries_boot_loader, verdict.findings);
    // Completion is required only after a run that was actually killed. A cut cell whose run ended
    // by itself still has its re-runs judged, but each re-run only on its own.
    if (run.killed && !reruns.empty()) {
        const RunLook &last = reruns.back();
        if (last.status != 0 || last.overall != "new")
            verdict.findings.push_back("the re-run after the cut did not complete the update (exit " +
                                       std::to_string(last.status) + ", flash " + last.overall + ")");
    }
    return verdict;
}

}  // namespace kest::kestsim::gate
