// kestsim run: runs the updater in an appliance root, as the appliance
// would, with a live progress bar.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

// The usage line for the command summary; kRun passes it to Command together with kHelp.
const char *const kOverview = R"(  kestsim run ROOT [options] [-- UPDATER OPTIONS]
                                    run the updater in it, as the appliance would
)";

// The full help for run. parse_run rejects every option not handled there, so an option added to
// this text also needs a branch in parse_run.
const char *const kHelp = R"(run (one run at a time on a root):
  --dir DIR                 package directory (default /volume1/upd@te)
  --updater PATH            run this program in place of the package's own
                            updater, once the package as shipped was
                            verified (kest-verify-package in the root, as
                            the appliance's interface does before it starts
                            the package's updater; a refused package ends
                            the run with 26 before anything runs)
  --sandbox PATH            kest-sandbox to use (default: the source tree's)
  --timeout SECONDS         stop it after that long, fractions allowed
                            (default: no limit), with --signal
  --cut-at STAGE:PERCENT    cut the run short right after it wrote that
                            progress record (e.g. P:70; kestsim run
                            --history lists a run's records)
  --cut-at request:N        ... or right before its Nth flash (or chip)
                            request of this run (N from 1; the simulated
                            kernel's request log lists them)
  --signal KILL|INT|TERM    what the cut and the time-out send (default
                            KILL: a power loss, as far as the flash is
                            concerned; INT and TERM: a request the updater
                            takes up between partitions)
  --updater-path PATH       install and start it there (an appliance path;
                            default DIR/updater); it takes its package
                            directory from where it sits
  --argv0 TEXT              its argv[0] (default: the path it is started
                            by; a name without "/" makes it look in
                            upd@te on the volume of -v, default /volume1)
  --fault RULE              a flash or chip fault for this run only,
                            repeatable; attempts and erases count this
                            run's requests. On a FIS flash:
      fail mtdN REQUEST errno E [attempts K...]
                            those attempts (default all) of REQUEST (info,
                            erase, lock, unlock, place, fis) on mtdN fail
      corrupt mtdN offset X erases K
                            after each of mtdN's first K erases, what is
                            written reads back with byte X inverted
      unreadable PATH       before each flash request the file at PATH
                            becomes an empty folder (e.g. a backup copy)
                            On a disk-on-chip:
      fail query|format|partition errno E [attempts K...]
      unreadable PATH after query|format|partition
  --dry-run                 run it on a copy of ROOT made for the run and
                            removed after it: the report says what the
                            update would erase, write and end with; ROOT
                            is not touched (the log: ROOT/sim/kestsim/
                            dry-run.log)
  --json                    no bar; the results as one JSON object on
                            standard output (schema in the README)
  --history                 print every progress record the updater wrote
  --verbose                 print the full log too (records, update log,
                            system log, the updater's output)
  Shows one overall bar, then what happened to each partition, the exit
  code with its meaning, the cause of a failure and the verdict. The full
  log is in ROOT/sim/kestsim/run.log, the records in
  ROOT/sim/kestsim/progress.history. A completed update installs the
  package's VERSION, as booting into the new build would.
  Exits with the updater's exit status (125: it could not be started).

)";

// Filled by parse_run. Only options reaches run_updater; the four flags are read only by
// run_report. The public run() sets options alone, so that path always shows the bar, writes no
// JSON and works on the root itself.
struct RunCommand {
    RunOptions options;
    bool verbose = false;   // the full log on the terminal too
    bool history = false;   // every progress record on the terminal
    bool json = false;      // the results as JSON, and nothing else on standard output
    bool dry_run = false;   // on a copy of the root
};

// A copy of an appliance root beside it, removed when it goes: where a dry
// run changes what it likes.
class RootCopy {
public:
    // mkdtemp swaps the trailing XXXXXX for a unique suffix and creates that directory. For root
    // "/tmp/a" the copy becomes "/tmp/a.dry-run." plus six generated characters, a sibling of the
    // root.
    explicit RootCopy(const std::string &root) {
        std::string pattern = fs::path(root).lexically_normal().string() + ".dry-run.XXXXXX";
        // mkdtemp edits the pattern in place, which is why the string's own buffer is passed
        // (non-const data() since C++17).
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a copy of " + root + " beside it");
        path_ = pattern;
        std::error_code error;
        // copy_symlinks copies symbolic links as links instead of following them, so links in the
        // root keep pointing where they did.
        fs::copy(root, path_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        // The copy runs on its own: no lock of the root's last run comes along.
        fs::remove(path_ / "sim/kestsim/run.lock", error);
        if (error) throw std::runtime_error("cannot copy " + root + " to " + path_.string() + ": " + error.message());
    }
    // Removes the whole copy unless keep() was called. Errors are dropped because a destructor
    // must not throw.
    ~RootCopy() {
        std::error_code ignored;
        if (!kept_) fs::remove_all(path_, ignored);
    }
    // An updater still running in it keeps it.
    void keep() { kept_ = true; }
    // A copy of this object would remove the same directory a second time, so copying is
    // forbidden.
    RootCopy(const RootCopy &) = delete;
    RootCopy &operator=(const RootCopy &) = delete;
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
    bool kept_ = false;
};

// Reads options until the arguments run out or "--" appears. Everything after "--" goes to the
// updater unchanged. Each value is checked as it is read, and a bad one throws invalid_argument
// with the text the user sees.
RunCommand parse_run(Args &args, const std::string &root) {
    RunCommand command;
    RunOptions &options = command.options;
    std::string sandbox;
    while (!args.done()) {
        // "--" is tested with peek before option() so that it is never taken for an unknown
        // option.
        if (args.peek() == "--") {
            args.next();
            options.arguments = args.rest();
            break;
        }
        std::string option = args.option();
        if (option == "--dir") {
            options.dir = checked_dir(root, args.value(option));
        } else if (option == "--updater") {
            options.updater = args.value(option);
        } else if (option == "--sandbox") {
            sandbox = args.value(option);
        } else if (option == "--updater-path") {
            options.updater_path = args.value(option);
            // A non-empty problem text means the path was rejected. The if-initializer keeps that
            // text scoped to this check.
            if (std::string problem = appliance_path_problem(root, options.updater_path); !problem.empty())
                throw std::invalid_argument("--updater-path: " + problem);
        } else if (option == "--argv0") {
            options.argv0 = args.value(option);
        } else if (option == "--fault") {
            options.faults.push_back(args.value(option));
            // Each rule is checked as soon as it is added, so the error names the first bad
            // --fault and not a later one.
            if (std::string problem = fault_rule_problem(root, options.faults.back()); !problem.empty())
                throw std::invalid_argument(problem);
        } else if (option == "--timeout") {
            const std::string value = args.value(option);
            char *end = nullptr;
            // strtod must consume the whole value. "0.5" gives 0.5, while "2s" leaves end on 's'
            // and is refused. "nan" fails !(x > 0) because every comparison with NaN is false. The
            // accepted range is above 0 up to 1e6.
            options.timeout_seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.timeout_seconds > 0) || options.timeout_seconds > 1e6)
                throw std::invalid_argument("--timeout: seconds above 0, such as 2 or 0.5, not " + value);
        } else if (option == "--cut-at") {
            const std::string value = args.value(option);
            // rfind with position 0 is a prefix test. substr(8) drops the eight characters of
            // "request:", so "request:3" gives 3 and "request:0" is refused.
            if (value.rfind("request:", 0) == 0) {
                options.cut_at_request = static_cast<int>(parse_number(value.substr(8), option));
                if (options.cut_at_request < 1) throw std::invalid_argument("--cut-at request:N counts from 1");
            } else if (auto record = parse_progress(value + ":");
                       record && std::string("APCR").find(record->stage) != std::string::npos && record->percent >= 0) {
                options.cut_at_record = record;
            } else {
                throw std::invalid_argument("--cut-at: STAGE:PERCENT (A, P, C or R, e.g. P:70) or request:N, not " +
                                            value);
            }
        } else if (option == "--signal") {
            const std::string value = args.value(option);
            if (value == "KILL") options.cut_signal = SIGKILL;
            else if (value == "INT") options.cut_signal = SIGINT;
            else if (value == "TERM") options.cut_signal = SIGTERM;
            else throw std::invalid_argument("--signal: KILL, INT or TERM, not " + value);
        } else if (option == "--verbose") {
            command.verbose = true;
        } else if (option == "--json") {
            command.json = true;
        } else if (option == "--dry-run") {
            command.dry_run = true;
        } else if (option == "--history") {
            command.history = true;
        } else {
            // This branch also catches updater options given before "--".
            throw std::invalid_argument("run: unknown option " + option + " (updater options go after --)");
        }
    }
    // An empty string is passed to sandbox_script when --sandbox was not given.
    options.sandbox = sandbox_script(sandbox);
    return command;
}

// The live progress bar: one overall bar redrawn in place on a terminal
// (never as wide as it), a line per stage otherwise.
class ProgressBar {
public:
    // Whether standard output is a terminal is decided once, and that fixes the drawing mode for
    // the bar's whole life.
    ProgressBar() : terminal_(::isatty(STDOUT_FILENO) != 0) {}
    // If run_report throws, destroying the optional still ends the redrawn line.
    ~ProgressBar() { finish(); }
    // tracker_ folds each record, or a rollback, into one overall state, and only that state is
    // drawn.
    void show(const Progress &progress) { draw(tracker_.next(progress)); }
    void rollback() { draw(tracker_.rollback()); }
    void draw(const OverallProgress &overall) {
        std::string line = render_bar(overall, columns());
        if (!terminal_) {
            // A log, not a screen: a line when the stage changes or fails.
            if (overall.stage != last_stage_ || overall.failed) std::cout << line << "\n";
            last_stage_ = overall.stage;
            return;
        }
        // "\r" returns to the start of the line and "\033[K" clears to its end, so a shorter line
        // leaves no tail of the old one. The flush is needed because no newline is written.
        std::cout << "\r\033[K" << line << std::flush;
        drawn_ = true;
    }
    void finish() {
        // drawn_ is reset, so the destructor's call after an explicit finish prints no second
        // newline.
        if (terminal_ && drawn_) std::cout << "\n" << std::flush;
        drawn_ = false;
    }

private:
    static int columns() {
        struct winsize size {};
        // TIOCGWINSZ reports the terminal's size. The width falls back to 80 when the ioctl fails
        // or reports 0 columns.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }
    bool terminal_;
    bool drawn_ = false;
    std::string last_stage_;
    ProgressTracker tracker_;
};

// Runs the updater in `root` and reports; the full log goes to `log_path`
// and the records to `history_path` (none: not kept).
int run_report(const std::string &root, const RunCommand &command, const std::string &log_path,
               const std::string &history_path, RootCopy *copy = nullptr) {
    // A local copy of the options, so the callbacks can be attached without changing command.
    RunOptions options = command.options;
    std::optional<ProgressBar> bar;
    if (!command.json) {
        // The callbacks capture bar by reference; bar lives until this function returns, after
        // run_updater is done. In JSON mode no callbacks are set and nothing is drawn.
        bar.emplace();
        options.on_progress = [&bar](const Progress &progress) { bar->show(progress); };
        options.on_rollback = [&bar] { bar->rollback(); };
    }
    CatchInterruptions interruptions;
    options.interruptions = interruptions.requests();
    RunResult result = run_updater(root, options);
    // Ending the bar's line first makes every report below start on a fresh line.
    if (bar) bar->finish();
    // A busy root is thrown as an error and not reported as a run.
    if (result.busy) throw std::runtime_error(result.error);
    if (result.abandoned) {
        std::cout << format_abandoned(result, root);
        if (copy) {
            copy->keep();
            std::cout << "The dry run's copy stays for it: remove " << root << " once it has ended.\n";
        }
        // Shell convention for a signal: 128 plus its number, e.g. 2 gives 130.
        return 128 + result.abandoned;
    }
    // A refused package gets only a one-line log, with no history and no inspection.
    if (!result.refused.empty()) {
        sim::write_state(log_path, "The package was refused before its updater started: " + result.refused + "\n");
        if (command.json) {
            std::cout << format_run_json(result, {}, log_path);
        } else {
            std::cout << "Package refused before its updater started (kest-verify-package in the root,\n"
                      << "with its keys and policy, as the appliance's interface checks a package)\n"
                      << "Flash: untouched\n"
                      << "Exit code 26: " << exit_meaning(result.status) << "\n"
                      << "Cause: package refused: " << result.refused << "\n"
                      << "Verdict: FAILED, the flash is untouched; nothing of the package ran\n";
        }
        return result.status;
    }
    if (!result.started) {
        // This goes to standard error so that, with --json, standard output holds nothing but the
        // one object.
        std::cerr << "kestsim: the updater was not started: " << result.error << "\n";
        if (command.json) std::cout << format_run_json(result, {}, log_path);
        return kNotStarted;
    }
    std::string history;
    // One line per record in the form --cut-at takes, e.g. stage 'P' with percent 70 gives "P:70".
    for (const Progress &p : result.progress) history += std::string(1, p.stage) + ":" + std::to_string(p.percent) + "\n";
    // A dry run passes an empty path, so its records are not kept.
    if (!history_path.empty()) sim::write_state(history_path, history);
    sim::write_state(log_path, format_run(result));
    // The inspection runs on the root the updater used, which in a dry run is the copy.
    const Inspection inspection = kestsim::inspect(root, options.dir);
    if (command.json) {
        std::cout << format_run_json(result, inspection, log_path);
    } else {
        if (command.history)
            std::cout << "Progress records" << (history_path.empty() ? "" : " (also in " + history_path + ")")
                      << ":\n" << history;
        if (command.verbose) std::cout << format_run(result);
        std::cout << format_report(result, inspection, log_path);
    }
    // An updater killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137;
    // otherwise its own exit status is returned.
    return result.signal ? 128 + result.signal : result.status;
}

int run_report(const std::string &root, const RunCommand &command) {
    // Without --dry-run the run works on root itself, and its log and records go to root's kestsim
    // directory.
    if (!command.dry_run)
        return run_report(root, command, kestsim_dir(root) + "/run.log", kestsim_dir(root) + "/progress.history");
    RootCopy copy(root);
    if (!command.json)
        std::cout << "Dry run on a copy of " << root << " (" << root << " itself is not touched):\n" << std::flush;
    // The updater runs in the copy, but the log path is still built from the original root. The
    // copy is removed when this returns, unless run_report called keep().
    return run_report(copy.path(), command, kestsim_dir(root) + "/dry-run.log", {}, &copy);
}

int run_main(Args &args) {
    // The root is taken first because parse_run checks --dir, --updater-path and --fault against
    // it.
    std::string root = take_root(args, kRun.name, true).string();
    return run_report(root, parse_run(args, root));
}

}  // namespace

// The entry point for callers with ready options. It shows the bar, writes no JSON, and works on
// root itself.
int run(const std::string &root, RunOptions options) {
    RunCommand command;
    command.options = std::move(options);
    return run_report(root, command);
}

// run_main reads kRun.name when it takes the root.
const Command kRun = {"run", kOverview, kHelp, "", run_main};

}  // namespace kest::kestsim::cli
