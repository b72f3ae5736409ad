// kestsim keygen: a key pair that signs update packages.
#include <filesystem>
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim keygen DIR [--name NAME]  a key pair that signs packages\n";

const char *const kHelp = R"(keygen (writes DIR/NAME.key, the private key, mode 0600, and DIR/NAME.pub;
        never replaces a key; makes DIR when the folder above it exists):
  --name NAME               file names of the pair (default package)
 sign with kestsim package ROOT --sign DIR/NAME.key; trust the key on an
 appliance with kestsim create ROOT --trust DIR/NAME.pub

)";

// Passed to take_positional as its predicate and answers false for every option name.
bool takes_no_value(const std::string &) { return false; }

int keygen_main(Args &args) {
    // The key folder is the first positional argument; without it the command stops before reading
    // any option.
    std::optional<std::string> dir = args.take_positional(takes_no_value);
    if (!dir) throw std::invalid_argument("keygen needs the folder for the keys (kestsim keygen --help)");
    std::string name = "package";
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--name") {
            name = args.value(option);
            // NAME must be a plain file name so both files land directly in DIR: "keys/a", "", "."
            // and ".." are refused.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                throw std::invalid_argument("--name: a file name, not [" + name + "]");
        } else {
            throw std::invalid_argument("keygen: unknown option " + option);
        }
    }
    KeyPairFiles files;
    // make_key_pair gets the absolute folder and fills files; it reports failures through the
    // returned problems rather than by throwing.
    auto problems = make_key_pair(fs::absolute(*dir).string(), name, files);
    report_problems(problems);
    // On any problem nothing but the reported problems is printed, and the exit code is 1.
    if (!problems.empty()) return 1;
    // The folder is printed only when make_key_pair had to create it.
    if (files.made_folder) std::cout << "Made the folder " << fs::absolute(*dir).lexically_normal().string() << "\n";
    std::cout << "Private key: " << files.private_key << " (keep it to yourself)\n"
              << "Public key:  " << files.public_key << "\n"
              << "Fingerprint: " << files.fingerprint << " (as the updater's system log names it)\n"
              << "On an appliance (create --trust): " << files.appliance_file << "\n";
    return 0;
}

}  // namespace

const Command kKeygen = {"keygen", kOverview, kHelp, "", keygen_main};

}  // namespace kest::kestsim::cli
