// kestsim inspect: the flash of an appliance root, its changes since the
// last run, and its audit; with --svg also as a picture.
#include <filesystem>
#include <iostream>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/export_flash.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

// One-line usage of inspect for the list of all commands; kHelp below holds the detailed option
// text, and kInspect carries both.
const char *const kOverview =
    "  kestsim inspect ROOT [--dir DIR] [--svg FILE] [--json] [--export-flash FILE]\n"
    "                                    the flash, its changes since the run, its audit\n";

// Options of one inspect call; an empty svg or flash_image means that output was not asked for, so
// nothing is written.
struct InspectCommand {
    std::string dir = kDefaultPackageDir;
    std::string svg;   // empty: no picture
    std::string flash_image;  // empty: no image of the flash
    bool json = false;
};

// Where a picture or image goes: a file in a directory that exists.
std::string checked_output(const std::string &option, const std::string &file) {
    // An empty value would otherwise resolve to the current directory and fail later with a less
    // clear message.
    if (file.empty()) throw std::invalid_argument(option + " needs a file name");
    // Normalising first makes parent_path() name the real folder, e.g. "out/../pic.svg" from /tmp
    // becomes /tmp/pic.svg with parent /tmp.
    fs::path path = fs::absolute(file).lexically_normal();
    std::error_code error;
    // The error_code overloads turn a missing or unreadable path into false instead of an
    // exception, so a new file name passes this check and only a missing parent folder fails the
    // next one.
    if (fs::is_directory(path, error)) throw std::invalid_argument(option + " " + file + ": is a directory, not a file");
    if (!fs::is_directory(path.parent_path(), error))
        throw std::invalid_argument(option + " " + file + ": no such directory " + path.parent_path().string());
    return path.string();
}

// Options may come in any order; a repeated option keeps its last value, and --dir is checked
// against the root by checked_dir.
InspectCommand parse_inspect(Args &args, const std::string &root) {
    InspectCommand command;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--dir")
            command.dir = checked_dir(root, args.value(option));
        else if (option == "--svg")
            command.svg = checked_output(option, args.value(option));
        else if (option == "--export-flash")
            command.flash_image = checked_output(option, args.value(option));
        else if (option == "--json")
            command.json = true;
        else
            throw std::invalid_argument("inspect: unknown option " + option);
    }
    return command;
}

int inspect_main(Args &args) {
    std::string root = take_root(args, kInspect.name, true).string();
    InspectCommand command = parse_inspect(args, root);
    // The flash image is written before the inspection runs, so an export problem stops the
    // command before any report reaches standard output.
    if (!command.flash_image.empty()) {
        std::vector<std::string> problems = export_flash(root, command.flash_image);
        if (!problems.empty()) {
            // Joins the problems as "--export-flash: a; b;" and then drops the final ';'; problems
            // is non-empty here, so pop_back always has a character to remove.
            std::string text = "--export-flash:";
            for (const std::string &problem : problems) text += " " + problem + ";";
            text.pop_back();
            throw std::runtime_error(text);
        }
    }
    // In JSON mode the picture is written without a "Picture:" line, so standard output holds only
    // the JSON object.
    if (command.json) {
        Inspection inspection = kestsim::inspect(root, command.dir);
        if (!command.svg.empty() &&
            !sim::write_state(command.svg, format_svg(inspection, "Flash of " + root + ": before the last run and now")))
            throw std::runtime_error("cannot write " + command.svg);
        std::cout << format_inspection_json(inspection);
        // Exit code 1 means the audit listed at least one problem; the JSON is printed either way.
        return inspection.audit.empty() ? 0 : 1;
    }
    return inspect(root, command.dir, command.svg);
}

}  // namespace

// Prints the text report first, then writes the picture if asked; a failed picture write throws
// after the report is already on standard output.
int inspect(const std::string &root, const std::string &dir, const std::string &svg) {
    Inspection inspection = kestsim::inspect(root, dir);
    std::cout << format_inspection(inspection);
    if (!svg.empty()) {
        if (!sim::write_state(svg, format_svg(inspection, "Flash of " + root + ": before the last run and now")))
            throw std::runtime_error("cannot write " + svg);
        std::cout << "Picture: " << svg << "\n";
    }
    return inspection.audit.empty() ? 0 : 1;
}

const char *const kHelp = R"(inspect:
  --dir DIR                 package directory whose images name contents
                            (default /volume1/upd@te)
  --json                    the inspection as one JSON object on standard
                            output (schema in the README)
  --svg FILE                also draw the flash before the run and now as an
                            SVG picture (partitions on one address axis;
                            moved, resized and torn ones marked)
  --export-flash FILE       also write the whole flash as it is now to FILE,
                            one image of the chip: every partition at its
                            offset from the flash's first byte, 0xFF between
                            (e.g. for a flash programmer or an emulator)
  Each partition is old (its bytes from before the run), new (the package's
  image) or torn (neither). Exits 1 when the audit finds a problem, a torn
  partition among them.

)";

// Registers inspect with its name, usage line, help text, an empty fourth field and inspect_main
// as its entry point.
const Command kInspect = {"inspect", kOverview, kHelp, "", inspect_main};

}  // namespace kest::kestsim::cli
