// kestsim demo: create, package, run and inspect in one go, a standard
// appliance updated from build 700 to 800.
#include <filesystem>
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim demo [DIR]                all of the above: build 700 updated to 800\n";

void step(int number, const std::string &title, const std::string &command) {
    std::cout << "\n== " << number << ". " << title << " ==\n$ " << command << "\n";
}

int demo(const fs::path &dir) {
    const fs::path root = fs::absolute(dir) / "root";
    const std::string sandbox = sandbox_script({});
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) throw std::runtime_error("cannot make " + dir.string() + ": " + error.message());
    std::cout << "kestsim demo: a standard-edition appliance with build 700 installed is updated to build 800.\n"
              << "Appliance root: " << root.string() << "\n";

    step(1, "create the appliance: standard edition, build 700", "kestsim create " + root.string() + " --force");
    CreateCommand create_command;
    create_command.force = true;
    if (int status = create(root, create_command)) return status;
    std::cout << format_inspection(kestsim::inspect(root.string()));

    step(2, "package build 800", "kestsim package " + root.string() + " --build 800");
    PackageSpec package_spec;
    sim::FirmwareVersion installed = installed_version(root.string());
    package_spec.version.unique = installed.unique;
    package_spec.version.buildnumber = "800";
    if (int status = package(root.string(), package_spec)) return status;

    step(3, "run the updater", "kestsim run " + root.string());
    RunOptions run_options;
    run_options.updater = default_updater();
    run_options.sandbox = sandbox;
    int status = run(root.string(), run_options);

    step(4, "inspect the flash", "kestsim inspect " + root.string());
    int audit = inspect(root.string(), kDefaultPackageDir);
    std::cout << "\nkestsim demo: " << (status == 0 && audit == 0 ? "the update succeeded" : "the update did not succeed")
              << " (updater exit status " << status << (audit ? ", the flash audit found problems" : "") << ").\n";
    return status == 0 && audit == 0 ? 0 : 1;
}

int demo_main(Args &args) {
    if (args.left() > 1) throw std::invalid_argument("demo takes at most one directory");
    return demo(args.done() ? own_directory().parent_path() / "demo" : fs::path(args.next()));
}

}  // namespace

const Command kDemo = {"demo", kOverview, "", "", demo_main};

}  // namespace kest::kestsim::cli
