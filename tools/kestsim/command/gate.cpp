// kestsim gate: runs one package against installed builds, appliances and
// faults, each cell in a root of its own and in worker processes side by
// side, and writes the results where people and CI read them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/sim/sim_state.hpp"
#include "sdk/support/sha256.hpp"
#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/gate.hpp"
#include "tools/kestsim/gate_cell.hpp"
#include "tools/kestsim/gate_results.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

using namespace kest::kestsim::gate;

// Runs one unpacked package against a matrix of installed builds, appliances and faults, or with
// --merge joins shard folders. parse_gate fills a GateCommand. gate parses every appliance's
// create options first, then forks Workers in two phases. First one worker per group (a build and
// an appliance) makes the appliance and its clean run. Then one worker per chosen cell writes its
// JSON line, log and SVG under a temporary folder. The parent reads only those files, never the
// exit statuses. finish sorts the lines by cell index, writes the result files and renames the
// folder onto --out.
const char *const kOverview = R"(  kestsim gate PACKAGE_DIR [options]  prove a package against builds, appliances
                                    and faults; kestsim gate --merge DIR...
)";

const char *const kHelp = R"(gate (PACKAGE_DIR: an unpacked package on the host, as shipped):
  --builds LIST|FIRST-LAST  installed builds (default: one for each span of
                            builds the package's migration treats alike,
                            from 100 to the build before the package's)
  --appliances NAME,...     standard, lumo, msys, raid, datalen0 (a boot
                            loader entry of data length 0), users2000
                            (default: all of them)
  --appliance-file FILE     more appliances, one a line: NAME: create options
  --faults clean|single|all clean: the clean run; single (default): also
                            kills at --kills points with a re-run on every
                            cell, and each flash request failing once at the
                            newest build; all: every fault on every build
  --kills N                 cut points per appliance (default 3)
  --trust PUBKEY            a trusted signer on every appliance, repeatable
  -j N                      cells at once (default: the number of cores)
  --shard I/N               only the I-th of N disjoint slices of the matrix
  --out DIR                 the results (default gate-BUILD here): cells.jsonl,
                            summary.json, junit.xml, report.html, logs/, flash/
  --cell ID                 only that cell (its id as the results name it)
  --keep                    keep the cells' appliance roots (DIR/roots)
  kestsim gate --merge DIR... [--out DIR]
                            joins the results of shards into one
  Exit status: 0 every cell holds, 1 a cell failed, 2 usage, 130 Ctrl-C.

)";

// Everything parse_gate collects. A merge uses only merge and out.
struct GateCommand {
    Package package;
    std::vector<int> builds;
    std::vector<Appliance> appliances;
    FaultLevel level = FaultLevel::kSingle;
    int kills = 3;
    // 0 until parse_gate sets it from -j or from the number of cores.
    size_t jobs = 0;
    size_t shard = 1, shard_count = 1;
    std::string out;
    std::string only_cell;
    bool keep = false;
    Settings settings;
    // Result folders to join; when this is not empty, a merge runs instead of a gate.
    std::vector<std::string> merge;
};

// sysconf may answer -1 or 0; one core is assumed then.
size_t cores() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

// Reads NAME: OPTIONS lines as extra appliances. Blank lines are skipped, as are lines whose first
// non-blank character is '#'. A NAME may have no space before its ':'.
std::vector<Appliance> appliances_from_file(const std::string &path) {
    std::optional<std::string> text = sim::read_state(path);
    if (!text) throw std::invalid_argument("--appliance-file: cannot read " + path);
    std::vector<Appliance> appliances;
    std::istringstream lines(*text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line.substr(0, colon).find(' ') != std::string::npos)
            throw std::invalid_argument("--appliance-file: line " + std::to_string(number) +
                                        " is not NAME: create options");
        Appliance appliance{line.substr(0, colon), {}, 0};
        // Words as a shell splits them, with '...' and "..." quoting.
        std::string word;
        bool in_word = false;
        char quote = 0;
        // Quotes only group words. There is no backslash escape, and a quote is closed only by its
        // own kind. Example: --hw-version 'a b'"c" gives the two words --hw-version and a bc. ''
        // gives an empty word, because a quote starts a word even with nothing inside.
        for (char c : line.substr(colon + 1)) {
            if (quote) {
                if (c == quote) quote = 0;
                else word += c;
            } else if (c == '\'' || c == '"') {
                quote = c;
                in_word = true;
            } else if (c == ' ' || c == '\t') {
                if (in_word) appliance.create_options.push_back(word);
                word.clear();
                in_word = false;
            } else {
                word += c;
                in_word = true;
            }
        }
        if (quote) throw std::invalid_argument("--appliance-file: line " + std::to_string(number) + ": a quote is not closed");
        if (in_word) appliance.create_options.push_back(word);
        appliances.push_back(appliance);
    }
    return appliances;
}

// kestsim create's options for a group: the model and major version the
// package expects, the appliance's own options, the group's build and the
// trusted keys.
std::vector<std::string> create_words(const Group &group, const GateCommand &command) {
    const Package &package = command.package;
    std::vector<std::string> words;
    // Package fields that are empty add no option, so create's default stays.
    if (!package.unique.empty()) words.insert(words.end(), {"--unique", package.unique});
    if (!package.major.empty()) words.insert(words.end(), {"--major", package.major});
    // The appliance's own options come after, so that it may differ.
    words.insert(words.end(), group.appliance.create_options.begin(), group.appliance.create_options.end());
    // The group's build goes after the appliance's options, so it is the last --build create sees.
    words.insert(words.end(), {"--build", std::to_string(group.build)});
    // Every --trust key goes to every appliance.
    for (const std::string &key : command.settings.trust) words.insert(words.end(), {"--trust", key});
    return words;
}

// Reads gate's words. The first word that does not start with '-' is the package folder. After
// that, such a word is accepted only once --merge has started, and it becomes one more folder to
// merge. Example: "gate a --merge b c" merges a, b and c in that order; "gate a b" is an error.
GateCommand parse_gate(Args &args) {
    GateCommand command;
    std::optional<std::string> package_dir;
    std::string builds, appliances, appliance_file;
    while (!args.done()) {
        if (args.peek().empty() || args.peek()[0] != '-') {
            if (package_dir) {
                if (!command.merge.empty()) {
                    command.merge.push_back(args.next());
                    continue;
                }
                throw std::invalid_argument("gate: one package folder, not " + *package_dir + " and " + args.peek());
            }
            package_dir = args.next();
            continue;
        }
        std::string option = args.option();
        if (option == "--merge") {
            command.merge.push_back(args.value(option));
            while (!args.done() && !args.peek().empty() && args.peek()[0] != '-') command.merge.push_back(args.next());
        } else if (option == "--builds") {
            builds = args.value(option);
        } else if (option == "--appliances") {
            appliances = args.value(option);
        } else if (option == "--appliance-file") {
            appliance_file = args.value(option);
        } else if (option == "--faults") {
            std::string level = args.value(option);
            std::optional<FaultLevel> parsed = parse_fault_level(level);
            if (!parsed) throw std::invalid_argument("--faults: clean, single or all, not " + level);
            command.level = *parsed;
        } else if (option == "--kills") {
            command.kills = static_cast<int>(parse_number(args.value(option), "--kills"));
            if (command.kills > 100) throw std::invalid_argument("--kills: at most 100");
        } else if (option == "-j" || option == "--jobs") {
            command.jobs = parse_number(args.value(option), "-j");
            if (command.jobs == 0) throw std::invalid_argument("-j: at least 1");
        } else if (option == "--shard") {
            std::string shard = args.value(option);
            const size_t slash = shard.find('/');
            if (slash == std::string::npos) throw std::invalid_argument("--shard: I/N, not " + shard);
            command.shard = parse_number(shard.substr(0, slash), "--shard");
            command.shard_count = parse_number(shard.substr(slash + 1), "--shard");
            if (command.shard_count == 0 || command.shard == 0 || command.shard > command.shard_count)
                throw std::invalid_argument("--shard: I from 1 to N, not " + shard);
        } else if (option == "--out") {
            command.out = args.value(option);
        } else if (option == "--trust") {
            // Made absolute so the path still names the same file when read from another working
            // directory.
            std::string key = fs::absolute(args.value(option)).string();
            command.settings.trust.push_back(key);
        } else if (option == "--cell") {
            command.only_cell = args.value(option);
        } else if (option == "--keep") {
            command.keep = true;
        } else if (option == "--sandbox") {
            command.settings.sandbox = args.value(option);
        } else {
            throw std::invalid_argument("gate: unknown option " + option);
        }
    }
    // Resolved once here, so every group, cell and reproduce command gets the same script.
    command.settings.sandbox = sandbox_script(command.settings.sandbox);
    if (command.jobs == 0) command.jobs = cores();
    if (!command.merge.empty()) {
        // A folder given before --merge becomes the first folder merged.
        if (package_dir) command.merge.insert(command.merge.begin(), *package_dir);
        if (command.out.empty()) throw std::invalid_argument("--merge: give --out DIR for the joined results");
        return command;
    }
    if (!package_dir) throw std::invalid_argument("gate: no package folder given");
    std::string error;
    if (!read_package(*package_dir, command.package, error)) throw std::invalid_argument(error);
    if (builds.empty()) {
        // default_builds derives the builds from the package's own build; an empty list means none
        // lies below it.
        command.builds = default_builds(command.package.build);
        if (command.builds.empty())
            throw std::invalid_argument("the package's build " + std::to_string(command.package.build) +
                                        " is above no installed build from 100 up");
    } else {
        command.builds = parse_builds(builds, command.package.build, error);
        if (!error.empty()) throw std::invalid_argument(error);
    }
    // With neither --appliances nor --appliance-file, every known appliance runs. With only the
    // file, just the file's appliances run.
    if (appliances.empty() && appliance_file.empty()) {
        command.appliances = known_appliances();
    } else if (!appliances.empty()) {
        for (const std::string &name : split(appliances, ',')) {
            auto known = std::find_if(known_appliances().begin(), known_appliances().end(),
                                      [&](const Appliance &appliance) { return appliance.name == name; });
            if (known == known_appliances().end())
                throw std::invalid_argument("--appliances: no appliance " + name +
                                            " (standard, lumo, msys, raid, datalen0, users2000)");
            command.appliances.push_back(*known);
        }
    }
    if (!appliance_file.empty())
        for (const Appliance &appliance : appliances_from_file(appliance_file)) command.appliances.push_back(appliance);
    // By default the results go to gate-800 for a package of build 800, relative to the current
    // directory.
    if (command.out.empty()) command.out = "gate-" + std::to_string(command.package.build);
    return command;
}

// A folder of results may be replaced; anything else is not the gate's.
void check_out(const std::string &out) {
    std::error_code code;
    // A folder that is absent, empty, or holds summary.json from an earlier gate may be replaced.
    if (fs::exists(out, code) && !fs::exists(fs::path(out) / "summary.json", code) && !fs::is_empty(out, code))
        throw std::invalid_argument("--out: " + out + " exists and holds no gate results: not replacing it");
}

// The results are written under a temporary name beside their place; what
// is left of them when the gate stops short goes.
class TemporaryResults {
public:
    // Starts from nothing: whatever already sits under the temporary name is removed.
    explicit TemporaryResults(std::string path) : path_(std::move(path)) {
        std::error_code code;
        fs::remove_all(path_, code);
    }
    // Once finish has renamed the folder into place there is nothing left here to remove. If an
    // exception stops the gate first, the partial results go.
    ~TemporaryResults() {
        std::error_code code;
        fs::remove_all(path_, code);
    }
    TemporaryResults(const TemporaryResults &) = delete;
    TemporaryResults &operator=(const TemporaryResults &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Worker processes, at most `jobs` at once; each runs `work` and exits
// with its result.
class Workers {
public:
    explicit Workers(size_t jobs) : jobs_(jobs) {}
    // Reaps until fewer than jobs workers run, then forks. The child runs work, turns any
    // exception into status 1, flushes cout and leaves with _exit. So no destructor of the
    // parent's stack objects runs in the child, and no TemporaryResults removes the results folder
    // from a worker.
    template <typename Work>
    bool start(size_t key, Work work) {
        while (running_.size() >= jobs_) reap();
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            int status = 1;
            try {
                status = work();
            } catch (...) {
            }
            std::cout.flush();
            ::_exit(status);
        }
        // The pid maps back to the caller's key, a group or cell index, when the child is reaped.
        running_[pid] = key;
        return true;
    }
    // Waits for one worker; its key, or nothing when none runs.
    std::optional<size_t> reap() {
        if (running_.empty()) return std::nullopt;
        int status = 0;
        pid_t pid;
        // Waits for any child and retries when a signal interrupts the wait; the exit status is
        // never looked at.
        while ((pid = ::waitpid(-1, &status, 0)) < 0)
            if (errno != EINTR) return std::nullopt;
        auto found = running_.find(pid);
        // A child that this object did not start returns nothing and is not recorded as done.
        if (found == running_.end()) return std::nullopt;
        size_t key = found->second;
        running_.erase(found);
        done_.push_back(key);
        return key;
    }
    void reap_all() {
        while (!running_.empty()) reap();
    }
    // Hands over the keys reaped since the last call and starts a new list.
    std::vector<size_t> take_done() { return std::exchange(done_, {}); }
    size_t running() const { return running_.size(); }

private:
    size_t jobs_;
    std::map<pid_t, size_t> running_;
    std::vector<size_t> done_;
};

// One line that counts the cells and estimates the time left: rewritten in
// place on a terminal, a line now and then otherwise.
class ProgressLine {
public:
    // Writes to stderr, so stdout keeps only the final results; tty_ checks descriptor 2.
    explicit ProgressLine(size_t total) : total_(total), tty_(::isatty(2)), start_(std::chrono::steady_clock::now()) {}
    void show(size_t done, size_t failed, bool force = false) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Off a terminal, a line is printed at most every 10 seconds unless forced. last_ starts
        // at -100, so the first call always prints.
        if (!tty_ && !force && spent - last_ < 10) return;
        last_ = spent;
        // The time left scales the mean time per finished cell. Example: 10 of 40 cells done in 50
        // s is 5 s each, so 150 s are left, shown as 2m30s. With nothing done it shows 0.
        const double left = done ? spent / static_cast<double>(done) * static_cast<double>(total_ - done) : 0;
        char line[160];
        std::snprintf(line, sizeof line, "gate: %zu of %zu cells done, %zu failed, %zu left, about %dm%02ds left",
                      done, total_, failed, total_ - done, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        std::cerr << (tty_ ? "\r" : "") << line << (tty_ ? "\033[K" : "\n") << std::flush;
    }
    void finish() {
        if (tty_) std::cerr << "\n";
    }

private:
    size_t total_;
    bool tty_;
    std::chrono::steady_clock::time_point start_;
    double last_ = -100;
};

std::string cell_name(size_t index) {
    char name[32];
    // Six digits with leading zeros, so 42 gives 000042 and names sort in index order up to
    // 999999.
    std::snprintf(name, sizeof name, "%06zu", index);
    return name;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    // A missing file reads as no lines, and empty lines are dropped.
    std::istringstream text(sim::read_state(path).value_or(""));
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

JsonValue parsed(const std::string &line, const std::string &where) {
    std::string error;
    std::optional<JsonValue> value = parse_json(line, error);
    // A line that is not JSON is reported together with the place it came from.
    if (!value) throw std::runtime_error(where + ": not the gate's results (" + error + ")");
    return *value;
}

// Writes the results under a temporary name beside `out` and puts them in
// place whole.
int finish(const std::string &temporary, const std::string &out, const Summary &summary,
           std::vector<std::string> lines) {
    // Orders the lines by their cells' index, parsing both sides at each comparison. cells.jsonl
    // then lists cells in matrix order, whatever order the workers or shards finished in.
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return parsed(a, "a cell")["index"].integer_or(0) < parsed(b, "a cell")["index"].integer_or(0);
    });
    std::vector<JsonValue> cells;
    for (const std::string &line : lines) cells.push_back(parsed(line, "a cell"));
    // The parsed cells get the same index order as the lines.
    std::sort(cells.begin(), cells.end(), [](const JsonValue &a, const JsonValue &b) {
        return a["index"].integer_or(0) < b["index"].integer_or(0);
    });
    std::string problem = write_results(temporary, summary, cells, lines);
    if (!problem.empty()) throw std::runtime_error(problem);
    std::error_code code;
    // The old --out is removed and the new folder renamed into its place; check_out has already
    // made sure the old one held gate results or nothing.
    fs::remove_all(out, code);
    fs::rename(temporary, out, code);
    if (code) throw std::runtime_error("cannot put the results in place at " + out + ": " + code.message());
    size_t failed = 0, interrupted = 0;
    for (const JsonValue &cell : cells) {
        // A cell that neither failed nor was interrupted counts as held.
        failed += cell["verdict"].string_or("") == "fail";
        interrupted += cell["verdict"].string_or("") == "interrupted";
    }
    for (const JsonValue &cell : cells)
        if (cell["verdict"].string_or("") == "fail") {
            std::cout << "FAILED " << cell["id"].string_or("") << ": ";
            const auto &findings = cell["findings"].items;
            // Each failure shows its first finding, or just "failed" when it has none, and the
            // command that reproduces it.
            std::cout << (findings.empty() ? "failed" : findings.front().text) << "\n    reproduce: "
                      << cell["reproduce"].string_or("") << "\n";
        }
    std::cout << "Gate: package " << summary.package_version << ", " << cells.size() << " cells"
              << (cells.size() < summary.cells_in_matrix
                      ? " of " + std::to_string(summary.cells_in_matrix) + " in the matrix"
                      : "")
              << ", " << cells.size() - failed - interrupted << " held, " << failed << " failed"
              << (summary.interrupted ? ", interrupted (partial results)" : "") << "\n"
              << "Results: " << out << "/report.html, " << out << "/junit.xml, " << out << "/cells.jsonl\n";
    // An interrupted gate exits 130 even if cells failed; otherwise any failed cell gives 1.
    if (summary.interrupted) return 130;
    return failed ? 1 : 0;
}

// Joins shard folders into one result. The first folder's summary is the base, and every other
// folder must carry the same package and matrix ids. No cell index may appear twice. Logs and SVGs
// are copied file by file. The shard numbers are collected, interrupted is set if any shard was,
// and the time is the longest shard's.
int merge(const GateCommand &command) {
    check_out(command.out);
    std::optional<Summary> joined;
    std::vector<std::string> lines;
    std::set<long long> indices;
    const TemporaryResults results(command.out + ".kestsim-new");
    const std::string &temporary = results.path();
    std::error_code code;
    for (const std::string &dir : command.merge) {
        std::optional<std::string> text = sim::read_state(dir + "/summary.json");
        if (!text) throw std::invalid_argument("--merge: " + dir + " holds no gate results");
        std::optional<Summary> summary = summary_from(parsed(*text, dir + "/summary.json"));
        if (!summary) throw std::invalid_argument("--merge: " + dir + " holds no gate results");
        if (joined && joined->package_id != summary->package_id)
            throw std::invalid_argument("--merge: " + dir + " holds results of another package than " +
                                        command.merge.front());
        if (joined && joined->matrix_id != summary->matrix_id)
            throw std::invalid_argument("--merge: " + dir + " ran another matrix than " + command.merge.front());
        for (const std::string &line : read_lines(dir + "/cells.jsonl")) {
            // A line without an index counts as -1, so two such lines also collide.
            const long long index = parsed(line, dir)["index"].integer_or(-1);
            if (!indices.insert(index).second)
                throw std::invalid_argument("--merge: cell " + std::to_string(index) + " is in more than one of them");
            lines.push_back(line);
        }
        for (const char *folder : {"logs", "flash"}) {
            // Errors while copying are swallowed by the error code; a shard without a logs or
            // flash folder adds nothing.
            fs::create_directories(fs::path(temporary) / folder, code);
            for (const auto &entry : fs::directory_iterator(fs::path(dir) / folder, code))
                fs::copy_file(entry.path(), fs::path(temporary) / folder / entry.path().filename(),
                              fs::copy_options::overwrite_existing, code);
        }
        if (!joined) {
            joined = summary;
        } else {
            joined->shards.insert(joined->shards.end(), summary->shards.begin(), summary->shards.end());
            joined->interrupted |= summary->interrupted;
            joined->seconds = std::max(joined->seconds, summary->seconds);
        }
    }
    // joined is set by now, because merge only runs with a non-empty command.merge.
    std::sort(joined->shards.begin(), joined->shards.end());
    return finish(temporary, command.out, *joined, lines);
}

// Runs the matrix. Groups are builds times appliances, build first, and cells are each group's
// faults in turn. A cell's index is its place in that list, and sharding, --cell, the file names
// and the matrix id all rely on that order.
int gate(const GateCommand &command) {
    check_out(command.out);
    const auto start = std::chrono::steady_clock::now();
    const TemporaryResults results(command.out + ".kestsim-new");
    const std::string &temporary = results.path();
    std::error_code code;
    // work/groups holds each group's appliance and its base record, and cells holds each cell's
    // JSON line until finish; logs and flash stay in the results.
    for (const char *folder : {"work/groups", "logs", "flash", "cells"}) fs::create_directories(fs::path(temporary) / folder, code);
    if (code) throw std::runtime_error("cannot make " + temporary + ": " + code.message());
    const std::string work = fs::absolute(temporary).string() + "/work";

    std::vector<Group> groups;
    std::vector<ApplianceSpec> specs;
    for (int build : command.builds)
        for (const Appliance &appliance : command.appliances) {
            Group group{build, appliance};
            // Every appliance is read before anything runs: a bad option is
            // a usage error, not a failed cell.
            try {
                // create's parser runs in the parent and only the spec is kept.
                specs.push_back(parse_create_words(create_words(group, command)).spec);
            } catch (const std::invalid_argument &error) {
                throw std::invalid_argument("appliance " + appliance.name + ": " + error.what());
            }
            groups.push_back(group);
        }

    // interrupted() is true once the request count is above zero; the same pointer reaches the
    // workers through settings.
    CatchInterruptions interruptions;
    Settings settings = command.settings;
    const Interruptions *requests = interruptions.requests();
    settings.interruptions = requests;
    auto interrupted = [requests] { return requests->count > 0; };

    // The groups' appliances and clean runs: the cells of a group depend on
    // the requests its clean run made.
    Workers workers(command.jobs);
    std::cerr << "gate: making " << groups.size() << (groups.size() == 1 ? " appliance" : " appliances")
              << " and their clean runs (" << command.builds.size() << " builds, " << command.appliances.size()
              << " appliances)\n";
    // Once interrupted, no more groups start; a group that never started has no base file.
    for (size_t index = 0; index < groups.size() && !interrupted(); ++index) {
        const std::string dir = work + "/groups/" + std::to_string(index);
        // Each group worker writes dir.json. The parent reads that file, not the status the worker
        // returns.
        workers.start(index, [&, index, dir] {
            GroupBase base = prepare_group(groups[index], specs[index], command.package, settings, dir);
            return sim::write_state(dir + ".json", group_base_json(base)) ? 0 : 1;
        });
    }
    // Every group finishes before any cell starts.
    workers.reap_all();
    workers.take_done();
    std::vector<GroupBase> bases;
    for (size_t index = 0; index < groups.size(); ++index) {
        std::optional<std::string> text = sim::read_state(work + "/groups/" + std::to_string(index) + ".json");
        std::optional<GroupBase> base;
        if (text) base = group_base_from(parsed(*text, "a group"));
        if (!base) {
            base.emplace();
            // A group without a readable base gets an error and then has a single clean cell that
            // reports it.
            base->error = interrupted() ? "interrupted" : "the worker making the appliance ended without a result";
        }
        bases.push_back(*base);
    }

    // The whole matrix, in its one order.
    std::vector<Cell> cells;
    const int newest = command.builds.empty() ? 0 : command.builds.back();
    for (size_t index = 0; index < groups.size(); ++index) {
        // Request faults run in full on every build with --faults all; otherwise only on the last
        // build listed.
        const bool full_requests = command.level == FaultLevel::kAll || groups[index].build == newest;
        std::vector<Fault> faults =
            bases[index].error.empty() ? faults_for(command.level, command.kills, full_requests, bases[index].clean)
                                       : std::vector<Fault>{Fault{"clean", {}, 0, 0, false, 0}};
        for (const Fault &fault : faults)
            cells.push_back(Cell{cells.size(), index, fault, groups[index].id() + "/" + fault.name});
    }
    Sha256 matrix;
    // Each id is hashed with its terminating NUL, so ids "a" then "bc" give a different matrix id
    // from "ab" then "c". merge uses this id to refuse shards of another matrix.
    for (const Cell &cell : cells) matrix.update(cell.id.data(), cell.id.size() + 1);

    std::vector<const Cell *> chosen;
    // shard_of chooses the slice from the index and the shard count alone, so every shard of one
    // matrix agrees on which cells are its own.
    for (const Cell &cell : cells)
        if (shard_of(cell.index, command.shard_count) == command.shard &&
            (command.only_cell.empty() || cell.id == command.only_cell))
            chosen.push_back(&cell);
    if (!command.only_cell.empty() && chosen.empty()) {
        throw std::invalid_argument("--cell: no cell " + command.only_cell + " in this matrix");
    }

    ProgressLine progress(chosen.size());
    size_t done = 0, failed = 0;
    // Kept roots sit beside --out, outside the temporary folder that finish renames.
    const std::string roots = fs::absolute(command.out).string() + ".roots";
    auto collect = [&] {
        for (size_t index : workers.take_done()) {
            ++done;
            const std::string line = sim::read_state(temporary + "/cells/" + cell_name(index) + ".json").value_or("");
            // A cell with no line, such as one whose worker ended before writing, counts as failed
            // on the progress line.
            failed += line.find("\"verdict\": \"fail\"") != std::string::npos || line.empty();
        }
        progress.show(done, failed);
    };
    for (const Cell *cell : chosen) {
        if (interrupted()) break;
        const size_t index = cell->index;
        // After the fork the worker has its own copy of the parent's memory, so the captured
        // references into groups, bases and the command read that copy.
        workers.start(index, [&, cell, index] {
            const Group &group = groups[cell->group];
            const GroupBase &base = bases[cell->group];
            CellResult result;
            if (!base.error.empty()) {
                result.cell = *cell;
                result.group = group;
                result.verdict.findings.push_back("the appliance could not be made or run: " + base.error);
            } else {
                result = run_cell(*cell, group, base, command.package, settings,
                                  command.keep ? roots : work + "/cells", command.keep);
            }
            const std::string log = "logs/" + cell_name(index) + ".log";
            const std::string svg = result.svg.empty() ? "" : "flash/" + cell_name(index) + ".svg";
            sim::write_state(temporary + "/" + log, result.log);
            if (!svg.empty()) sim::write_state(temporary + "/" + svg, result.svg);
            // Only a cell that does not hold is marked as cut short by the interruption; a cell
            // that held keeps its verdict.
            const bool cut_short = interrupted() && !result.verdict.holds();
            const std::string line =
                cell_json(result, reproduce_command(*cell, group, command.package, settings), log, svg, cut_short);
            return sim::write_state(temporary + "/cells/" + cell_name(index) + ".json", line) ? 0 : 1;
        });
        // Counts results after each start, including any the start reaped while waiting for a free
        // slot.
        collect();
    }
    // Then the remaining workers are waited for one at a time, with the line updated after each.
    while (workers.running()) {
        workers.reap();
        collect();
    }
    progress.show(done, failed, true);
    progress.finish();

    std::vector<std::string> lines;
    // Lines are gathered only for the chosen cells; finish sorts them by index.
    for (const Cell *cell : chosen) {
        std::optional<std::string> line = sim::read_state(temporary + "/cells/" + cell_name(cell->index) + ".json");
        if (line && !line->empty()) lines.push_back(*line);
    }
    fs::remove_all(temporary + "/cells", code);
    // With --keep, work stays inside the temporary folder and moves with it into --out.
    if (!command.keep) fs::remove_all(work, code);

    Summary summary;
    summary.package_dir = command.package.dir;
    summary.package_id = command.package.id;
    summary.package_version = command.package.version;
    summary.matrix_id = matrix.hex();
    summary.cells_in_matrix = cells.size();
    // A --cell run records no shard.
    if (command.only_cell.empty()) summary.shards = {command.shard};
    summary.shard_count = command.shard_count;
    summary.faults = fault_level_name(command.level);
    summary.kills = command.kills;
    summary.builds = command.builds;
    for (const Appliance &appliance : command.appliances) summary.appliances.push_back(appliance.name);
    // Read after the last worker has ended, so an interruption at any earlier point is recorded.
    summary.interrupted = interrupted();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return finish(temporary, command.out, summary, lines);
}

int gate_main(Args &args) {
    GateCommand command = parse_gate(args);
    return command.merge.empty() ? gate(command) : merge(command);
}

}  // namespace

const Command kGate = {"gate", kOverview, kHelp, "", gate_main};

}  // namespace kest::kestsim::cli
