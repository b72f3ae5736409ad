// kestsim demo: create, package, run and inspect in one go, a standard
// appliance updated from build 700 to 800. A few lines on the screen, the
// whole of it in a log file, and the commands to try next.
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

// Runs four steps in one directory. It creates a default appliance root with --force, packages
// build 800 for the installed model, runs the updater behind a live bar, and inspects the result.
// What the create, package and inspect steps print goes to demo.log through OutputToLog. The
// screen gets one line per step, the report's verdict line and a table of commands to try next.
// The exit status is 0 only when the run exited 0 and the audit found nothing.
const char *const kOverview = "  kestsim demo [DIR]                all of the above: build 700 updated to 800\n";

// A path as the person who started the demo types it: relative to the
// current directory when it lies below it.
std::string shown(const fs::path &path) {
    // Example: with the current directory /home/u, /home/u/demo/root shows as demo/root.
    // /tmp/demo/root stays absolute, because its relative form starts with "..". Any error also
    // gives the absolute form.
    std::error_code error;
    fs::path absolute = fs::absolute(path, error).lexically_normal();
    fs::path relative = absolute.lexically_relative(fs::current_path(error));
    if (error || relative.empty() || *relative.begin() == "..") return absolute.string();
    return relative.string();
}

// Sends what the commands print to the log file while it lives; their
// errors still reach the screen.
class OutputToLog {
public:
    // Swaps std::cout's buffer for the log's and keeps the old one. Only cout moves, so std::cerr
    // still reaches the screen.
    explicit OutputToLog(std::ofstream &log) : saved_(std::cout.rdbuf(log.rdbuf())) {}
    // Puts the saved buffer back, so the log stream must still exist when this object goes.
    ~OutputToLog() { std::cout.rdbuf(saved_); }
    // Not copyable, because a copy would restore the saved buffer a second time.
    OutputToLog(const OutputToLog &) = delete;
    OutputToLog &operator=(const OutputToLog &) = delete;

private:
    std::streambuf *saved_;
};

// The overall bar, redrawn in place behind the step's title on a terminal.
class DemoBar {
public:
    // Whether stdout is a terminal is decided once. Off a terminal, draw prints nothing and only
    // finish's line appears.
    explicit DemoBar(std::string title) : title_(std::move(title)), terminal_(::isatty(STDOUT_FILENO) != 0) {}
    void show(const Progress &progress) { draw(tracker_.next(progress)); }
    void rollback() { draw(tracker_.rollback()); }
    void draw(const OverallProgress &overall) {
        if (!terminal_) return;
        struct winsize size {};
        // Falls back to 80 columns when the size cannot be read or is zero. The bar gets whatever
        // width the title leaves.
        int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // "\r\033[K" returns to the start of the line and clears it, so each draw replaces the
        // last one.
        std::cout << "\r\033[K" << title_
                  << render_bar(overall, columns - static_cast<int>(title_.size())) << std::flush;
    }
    // The line the bar leaves behind.
    void finish(const std::string &text) {
        // Off a terminal no bar was drawn, so this is the first time the title is printed.
        std::cout << (terminal_ ? "\r\033[K" : "") << title_ << text << "\n";
    }

private:
    std::string title_;
    bool terminal_;
    ProgressTracker tracker_;
};

struct Suggestion {
    std::string command, why;
};

// Pads each command to the longest one plus two spaces so the '#' notes line up: commands of 10
// and 14 characters get 6 and 2 spaces.
void print_suggestions(const std::vector<Suggestion> &suggestions) {
    size_t width = 0;
    for (const Suggestion &s : suggestions) width = std::max(width, s.command.size());
    std::cout << "Try next, from this directory:\n";
    for (const Suggestion &s : suggestions)
        std::cout << "  " << s.command << std::string(width - s.command.size() + 2, ' ') << "# " << s.why << "\n";
}

int demo(const fs::path &dir) {
    // Everything the demo makes sits under the absolute base: the root, the log and the outputs
    // the suggestions name.
    const fs::path base = fs::absolute(dir).lexically_normal(), root = base / "root", log_path = base / "demo.log";
    std::error_code error;
    fs::create_directories(base, error);
    if (error) throw std::runtime_error("cannot make " + dir.string() + ": " + error.message());
    std::ofstream log(log_path, std::ios::trunc);
    if (!log) throw std::runtime_error("cannot write " + log_path.string());
    const std::string kestsim = shown(program_directory() / "kestsim"), where = shown(root);
    std::cout << "kestsim demo: a standard appliance with build 700 is updated to build 800 (full log: "
              << shown(log_path) << ")\n";
    auto failed = [&](const std::string &step) {
        std::cout << "  " << step << " failed: the messages above and " << shown(log_path) << " tell why\n";
        return 1;
    };

    // A default spec with force set, so the demo can run again over its own earlier root.
    CreateCommand create_command;
    create_command.force = true;
    log << "$ kestsim create " << root.string() << " --force\n";
    {
        OutputToLog to_log(log);
        if (create(root, create_command) != 0) return failed("1. create");
        // The inspection after creation is printed inside the redirect, so it also goes to the
        // log.
        std::cout << format_inspection(kestsim::inspect(root.string()));
    }
    std::cout << "  1. created the appliance root " << where << "\n";

    PackageSpec package_spec;
    // The package targets the model the new root reports as installed, so only the build differs.
    package_spec.version.unique = installed_version(root.string()).unique;
    package_spec.version.buildnumber = "800";
    log << "\n$ kestsim package " << root.string() << " --build 800\n";
    {
        OutputToLog to_log(log);
        if (package(root.string(), package_spec) != 0) return failed("2. package");
    }
    std::cout << "  2. packaged build 800 in " << where << kDefaultPackageDir << "\n";

    log << "\n$ kestsim run " << root.string() << "\n" << std::flush;
    RunOptions run_options;
    run_options.sandbox = sandbox_script({});
    DemoBar bar("  3. ran the updater: ");
    run_options.on_progress = [&bar](const Progress &progress) { bar.show(progress); };
    run_options.on_rollback = [&bar] { bar.rollback(); };
    RunResult result = run_updater(root.string(), run_options);
    // A busy root is an error of the demo rather than a run result, so it is thrown.
    if (result.busy) throw std::runtime_error(result.error);
    const std::string report = format_report(result, kestsim::inspect(root.string()), shown(log_path));
    log << report << format_run(result);
    // Example: a run ended by signal 9 gives 137. A refused run keeps result.status, and a run
    // that never started gives kNotStarted.
    const int status = !result.refused.empty() ? result.status
                       : !result.started       ? kNotStarted
                       : result.signal         ? 128 + result.signal
                                               : result.status;
    if (!result.refused.empty())
        bar.finish("refused before the updater started: " + result.refused);
    else if (!result.started)
        bar.finish("not started: " + result.error);
    else
        bar.finish("exit code " + std::to_string(status) + ", " + exit_meaning(status));

    log << "\n$ kestsim inspect " << root.string() << "\n";
    int audit = 0;
    {
        OutputToLog to_log(log);
        audit = inspect(root.string(), kDefaultPackageDir);
    }
    std::cout << "  4. inspected the flash: " << (audit == 0 ? "audit clean" : "the audit found problems") << "\n";
    // The report's last line is its verdict; with no lines the verdict shows as unknown.
    std::vector<std::string> lines = split(report, '\n');
    std::cout << (lines.empty() ? "Verdict: unknown" : lines.back()) << "\n\n";

    const std::string other = shown(base / "msys");
    print_suggestions({
        {kestsim + " inspect " + where, "the flash, what the run changed, the audit"},
        {kestsim + " inspect " + where + " --svg " + shown(base / "flash.svg"), "the same as a picture"},
        {kestsim + " package " + where + " --build 801", "a newer package, then"},
        {kestsim + " run " + where + " --history", "update again, listing every progress record"},
        {kestsim + " create " + other + " --msys --force", "a disk-on-chip appliance (or --edition lumo)"},
        {kestsim + " help", "every command and option"},
    });
    return status == 0 && audit == 0 ? 0 : 1;
}

int demo_main(Args &args) {
    if (args.left() > 1) throw std::invalid_argument("demo takes at most one directory");
    // With no argument the demo goes to a "demo" folder beside the one that holds the program.
    return demo(args.done() ? program_directory().parent_path() / "demo" : fs::path(args.next()));
}

}  // namespace

const Command kDemo = {"demo", kOverview, "", "", demo_main};

}  // namespace kest::kestsim::cli
