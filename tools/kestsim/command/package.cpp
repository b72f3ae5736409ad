// kestsim package: writes an unpacked update package into an appliance root.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim package ROOT [options]    write an unpacked update package into it\n";

const char *const kHelp = R"(package:
  --dir DIR                 package directory (default /volume1/upd@te)
  --unique ID --major N --minor N --phase N
                            default: the installed ones
  --build N                 build number, from 1 up (default 800)
  --extractsize KIB         room the package needs (default 20000)
  --omit KEY                leave a key out of VERSION, repeatable
  --image FILE=SIZE         an image of SIZE recognisable bytes, repeatable;
                            FILE: RedBoot.msys, zImage, rd.bin, AllLib.tgz,
                            vendor, kestcfg, "RedBoot Config", "FIS Directory"
  --image FILE=@PATH        an image copied from a host file
                            default: zImage, rd.bin and AllLib.tgz, each
                            filling three quarters of its partition
  --no-images               VERSION only
  --hda1 SIZE|@PATH         include "hda1.tgz"
  --no-manifest             no "MANIFEST" (by default it lists every file's
                            SHA-256, size and name): an old-style package
  --sign KEYFILE            sign the manifest with a private key of kestsim
                            keygen ("MANIFEST.sig")
  --updater PATH            the program the package ships as its "updater"
                            (default: updater-sim beside kestsim); listed
                            and signed with the rest

)";

// An image the updater writes: one of the file names its flash plan knows.
// Any other file would only lie in the package unused, and the run would
// look like an update of it.
void check_image_name(const std::string &file) {
    // Collects every known image name while searching, so the error can list all of them when no
    // image matches file.
    std::string names;
    for (const auto &[image, partition] : image_partitions()) {
        if (image == file) return;
        names += (names.empty() ? "" : ", ") + image;
    }
    std::string hint;
    // When the user gave a partition name instead of an image name, the hint names the image
    // written to it; with several matches the last one wins.
    for (const auto &[image, partition] : image_partitions())
        if (partition == file) hint = "; " + file + " is the partition that " + image + " is written to";
    // hda1.tgz is set with its own option, so this hint replaces any partition hint.
    if (file == "hda1.tgz") hint = "; use --hda1 for it";
    throw std::invalid_argument("--image: " + file + " is not an image the updater writes (" + names + ")" + hint);
}

// "@PATH" gives a size of 0 and a host file to copy, e.g. "/tmp/k" for "zImage=@/tmp/k"; any other
// text is parsed as a byte count, e.g. 4096 for "rd.bin=4096", and parse_number rejects text that
// is not a number.
PackageImage image_from(const std::string &file, const std::string &source) {
    if (!source.empty() && source[0] == '@') return {file, 0, source.substr(1)};
    return {file, parse_number(source, file + " size"), {}};
}

PackageSpec parse_package(Args &args, const std::string &root) {
    PackageSpec spec;
    // By default the package is for the installed model and major version.
    sim::FirmwareVersion installed = installed_version(root);
    // unique is always copied from the installed version; the other three only when the installed
    // version has them, so unset ones keep the spec's own defaults.
    spec.version.unique = installed.unique;
    if (installed.majorversion) spec.version.majorversion = installed.majorversion;
    if (installed.minorversion) spec.version.minorversion = installed.minorversion;
    if (installed.buildphase) spec.version.buildphase = installed.buildphase;
    // Maps each key --omit accepts to its field in spec.version; these six are the only keys it
    // accepts.
    std::map<std::string, std::optional<std::string> *> keys = {
        {"majorversion", &spec.version.majorversion}, {"minorversion", &spec.version.minorversion},
        {"buildphase", &spec.version.buildphase},     {"buildnumber", &spec.version.buildnumber},
        {"unique", &spec.version.unique},             {"extractsize", &spec.version.extractsize},
    };
    // Omissions are applied only after every option is read, so a later --major or --build cannot
    // bring an omitted key back.
    std::vector<std::string> omitted;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--dir") {
            spec.dir = checked_dir(root, args.value(option));
        } else if (parse_version_option(option, args, spec.version)) {
            // Refused here as create refuses it: the run would only fail
            // the analysis. A damaged version record is made with --omit.
            if (std::string problem = build_number_problem(spec.version.buildnumber.value_or("1"));
                option == "--build" && !problem.empty())
                throw std::invalid_argument(problem);
        } else if (option == "--extractsize") {
            spec.version.extractsize = args.value(option);
        } else if (option == "--omit") {
            std::string key = args.value(option);
            if (!keys.count(key)) throw std::invalid_argument("--omit: not a VERSION key: " + key);
            omitted.push_back(key);
        } else if (option == "--image") {
            std::string item = args.value(option);
            size_t equals = item.find('=');
            // equals == 0 refuses an empty file name such as "=100".
            if (equals == std::string::npos || equals == 0) throw std::invalid_argument("--image: FILE=SIZE or FILE=@PATH");
            check_image_name(item.substr(0, equals));
            // The first --image replaces the default image set with a list of its own; --no-images
            // re-creates that list empty, dropping any --image given before it.
            if (!spec.images) spec.images.emplace();
            spec.images->push_back(image_from(item.substr(0, equals), item.substr(equals + 1)));
        } else if (option == "--no-images") {
            spec.images.emplace();
        } else if (option == "--hda1") {
            spec.hda1 = image_from("hda1.tgz", args.value(option));
        } else if (option == "--no-manifest") {
            spec.manifest = false;
        } else if (option == "--updater") {
            // Made absolute so the check and the later use name the same file whatever the working
            // directory is.
            spec.updater = fs::absolute(args.value(option)).string();
            std::error_code error;
            if (!fs::is_regular_file(*spec.updater, error))
                throw std::invalid_argument("--updater: no program " + *spec.updater);
        } else if (option == "--sign") {
            spec.sign_key = fs::absolute(args.value(option)).string();
        } else {
            throw std::invalid_argument("package: unknown option " + option);
        }
    }
    for (const std::string &key : omitted) keys[key]->reset();
    // The signature covers the manifest, so signing without one is refused before any package is
    // written.
    if (!spec.manifest && !spec.sign_key.empty())
        throw std::invalid_argument("--sign: signs the manifest; not with --no-manifest");
    return spec;
}

int package_main(Args &args) {
    std::string root = take_root(args, kPackage.name, true).string();
    return package(root, parse_package(args, root));
}

}  // namespace

// Creates the package, then lists the files of the package directory sorted by path with their
// sizes and prints VERSION; on any problem it prints only the problems and returns 1.
int package(const std::string &root, const PackageSpec &spec) {
    auto problems = create_package(root, spec);
    report_problems(problems);
    if (!problems.empty()) return 1;
    std::cout << "Package in " << spec.dir << ":\n";
    // Plain string concatenation places the package directory inside the root, e.g. "/tmp/r" +
    // "/volume1/upd@te" gives "/tmp/r/volume1/upd@te".
    fs::path dir = root + spec.dir;
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
    // Directory iteration order is unspecified; sorting keeps the listing the same on every run.
    std::sort(entries.begin(), entries.end());
    for (const auto &entry : entries)
        std::cout << "  " << entry.path().filename().string() << " ("
                  << count_of(static_cast<long long>(entry.file_size()), "byte") << ")\n";
    std::cout << "VERSION:\n" << read_host_file((dir / "VERSION").string());
    return 0;
}

const Command kPackage = {"package", kOverview, kHelp, "", package_main};

}  // namespace kest::kestsim::cli
