// kestsim inspect: the flash of an appliance root, its changes since the
// last run, and its audit.
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim inspect ROOT [--dir DIR]  the flash, its changes since the run, its audit\n";

std::string parse_inspect(Args &args) {
    std::string dir = kDefaultPackageDir;
    while (!args.done()) {
        std::string option = args.option();
        if (option != "--dir") throw std::invalid_argument("inspect: unknown option " + option);
        dir = args.value(option);
    }
    return dir;
}

int inspect_main(Args &args) {
    std::string root = take_root(args, kInspect.name, true).string();
    return inspect(root, parse_inspect(args));
}

}  // namespace

int inspect(const std::string &root, const std::string &dir) {
    Inspection inspection = kestsim::inspect(root, dir);
    std::cout << format_inspection(inspection);
    return inspection.audit.empty() ? 0 : 1;
}

const Command kInspect = {"inspect", kOverview, "", "", inspect_main};

}  // namespace kest::kestsim::cli
