// kestsim inspect: the flash of an appliance root, its changes since the
// last run, and its audit.
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim inspect ROOT [--dir DIR]  the flash, its changes since the run, its audit\n";

std::string parse_inspect(Args &args, const std::string &root) {
    std::string dir = kDefaultPackageDir;
    while (!args.done()) {
        std::string option = args.option();
        if (option != "--dir") throw std::invalid_argument("inspect: unknown option " + option);
        dir = checked_dir(root, args.value(option));
    }
    return dir;
}

int inspect_main(Args &args) {
    std::string root = take_root(args, kInspect.name, true).string();
    return inspect(root, parse_inspect(args, root));
}

}  // namespace

int inspect(const std::string &root, const std::string &dir) {
    Inspection inspection = kestsim::inspect(root, dir);
    std::cout << format_inspection(inspection);
    return inspection.audit.empty() ? 0 : 1;
}

const char *const kHelp = R"(inspect:
  --dir DIR                 package directory whose images name contents
                            (default /volume1/upd@te)
  Each partition is old (its bytes from before the run), new (the package's
  image) or torn (neither). Exits 1 when the audit finds a problem, a torn
  partition among them.

)";

const Command kInspect = {"inspect", kOverview, kHelp, "", inspect_main};

}  // namespace kest::kestsim::cli
