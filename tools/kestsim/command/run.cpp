// kestsim run: runs the updater in an appliance root, as the appliance
// would, with a live progress bar.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = R"(  kestsim run ROOT [options] [-- UPDATER OPTIONS]
                                    run the updater in it, as the appliance would
)";

const char *const kHelp = R"(run:
  --dir DIR                 package directory (default /volume1/upd@te)
  --updater PATH            program to run (default: updater-sim beside kestsim)
  --sandbox PATH            kest-sandbox to use (default: the source tree's)
  --timeout SECONDS         stop it after that long (default: no limit)
  Exits with the updater's exit status (125: it could not be started).

)";

RunOptions parse_run(Args &args) {
    RunOptions options;
    options.updater = default_updater();
    std::string sandbox;
    while (!args.done()) {
        if (args.peek() == "--") {
            args.next();
            options.arguments = args.rest();
            break;
        }
        std::string option = args.option();
        if (option == "--dir") {
            options.dir = args.value(option);
        } else if (option == "--updater") {
            options.updater = args.value(option);
        } else if (option == "--sandbox") {
            sandbox = args.value(option);
        } else if (option == "--timeout") {
            options.timeout_seconds = static_cast<int>(parse_number(args.value(option), option));
        } else {
            throw std::invalid_argument("run: unknown option " + option + " (updater options go after --)");
        }
    }
    options.sandbox = sandbox_script(sandbox);
    return options;
}

// The live progress bar: redrawn in place on a terminal, a line per record otherwise.
class ProgressBar {
public:
    ProgressBar() : terminal_(::isatty(STDOUT_FILENO) != 0) {}
    ~ProgressBar() { finish(); }
    void show(const Progress &progress) {
        char line[160];
        if (progress.percent < 0) {
            std::snprintf(line, sizeof line, "  %c:%-4d %-31s failed with exit code %d", progress.stage, progress.percent,
                          stage_name(progress.stage).c_str(), -progress.percent);
        } else {
            constexpr int kWidth = 30;
            int filled = std::min(progress.percent, 100) * kWidth / 100;
            std::snprintf(line, sizeof line, "  %c:%-4d %-31s [%s%s] %3d%%", progress.stage, progress.percent,
                          stage_name(progress.stage).c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                          std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), progress.percent);
        }
        std::cout << (terminal_ ? "\r\033[K" : "") << line << (terminal_ ? "" : "\n") << std::flush;
        drawn_ = true;
    }
    void finish() {
        if (terminal_ && drawn_) std::cout << "\n" << std::flush;
        drawn_ = false;
    }

private:
    bool terminal_;
    bool drawn_ = false;
};

int run_main(Args &args) {
    std::string root = take_root(args, kRun.name, true).string();
    return run(root, parse_run(args));
}

}  // namespace

int run(const std::string &root, RunOptions options) {
    std::cout << "Running " << options.dir << "/updater";
    for (const std::string &argument : options.arguments) std::cout << " " << argument;
    std::cout << " in the sandbox\n";
    ProgressBar bar;
    options.on_progress = [&bar](const Progress &progress) { bar.show(progress); };
    RunResult result = run_updater(root, options);
    bar.finish();
    std::cout << format_run(result);
    if (!result.started) return kNotStarted;
    return result.signal ? 128 + result.signal : result.status;
}

const Command kRun = {"run", kOverview, kHelp, "", run_main};

}  // namespace kest::kestsim::cli
