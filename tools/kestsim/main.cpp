// kestsim: makes simulated appliances and update packages, runs the updater
// on them in the appliance sandbox, and shows what it did to the flash. Each
// command, with its options and their help, lives in command/.
#include <iostream>
#include <string>
#include <vector>

#include "sdk/support/log.hpp"
#include "tools/kestsim/command/command_line.hpp"

namespace cli = kest::kestsim::cli;

namespace {

const cli::Command *const kCommands[] = {&cli::kCreate, &cli::kPackage, &cli::kRun, &cli::kInspect, &cli::kDemo,
                                           &cli::kKeygen, &cli::kGate};

std::string help() {
    std::string text = "kestsim: simulated appliances for the updater\n\n";
    for (const cli::Command *command : kCommands) text += command->overview;
    text += "  kestsim help                      this text; kestsim CMD --help: one command\n";
    text += "  kestsim --version\n\nOptions may come before or after ROOT. Usage errors exit 2.\n\n";
    for (const cli::Command *command : kCommands) text += command->help;
    for (const cli::Command *command : kCommands) text += command->notes;
    return text;
}

int dispatch(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << help();
        return cli::kUsageError;
    }
    const std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        std::cout << help();
        return 0;
    }
    if (name == "--version") {
        std::cout << "kestsim 1.1\n";
        return 0;
    }
    for (const cli::Command *command : kCommands) {
        if (name != command->name) continue;
        std::vector<std::string> words(argv + 2, argv + argc);
        for (const std::string &word : words) {
            if (word == "--") break;
            if (word == "--help" || word == "-h") {
                std::cout << command->overview << "\n" << command->help << command->notes;
                return 0;
            }
        }
        cli::Args args(std::move(words));
        return command->main(args);
    }
    throw std::invalid_argument("unknown command " + name + " (kestsim help)");
}

}  // namespace

int main(int argc, char **argv) {
    // The library reports to the simulated system log under /sim, which on
    // the host is nobody's: keep its messages in memory instead.
    kest::log::capture(true);
    try {
        return dispatch(argc, argv);
    } catch (const std::invalid_argument &error) {
        std::cerr << "kestsim: " << error.what() << "\n";
        return cli::kUsageError;
    } catch (const std::exception &error) {
        std::cerr << "kestsim: " << error.what() << "\n";
        return 1;
    }
}
