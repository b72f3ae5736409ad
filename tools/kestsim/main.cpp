// kestsim: makes simulated appliances and update packages, runs the updater
// on them in the appliance sandbox, and shows what it did to the flash.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_state.hpp"
#include "sdk/support/log.hpp"
#include "tools/kestsim/kestsim_lib.hpp"

extern char **environ;

namespace fs = std::filesystem;
namespace ks = kest::kestsim;
namespace sim = kest::sim;

namespace {

constexpr int kUsageError = 2;
constexpr int kNotStarted = 125;

const char *const kHelp = R"(kestsim: simulated appliances for the updater

  kestsim create ROOT [options]     lay out a simulated appliance root
  kestsim package ROOT [options]    write an unpacked update package into it
  kestsim run ROOT [options] [-- UPDATER OPTIONS]
                                    run the updater in it, as the appliance would
  kestsim inspect ROOT [--dir DIR]  the flash, its changes since the run, its audit
  kestsim demo [DIR]                all of the above: build 700 updated to 800
  kestsim help                      this text

create (ROOT must be missing or empty; --force replaces an appliance root):
  --edition standard|lumo   hardware edition (default standard)
  --unique ID               installed model (default kestrel_powerpc_m5x+_1hd)
  --major N --minor N --phase N --build N
                            installed version (default 2.3.0.700)
  --flash FILE              flash layout from a text file (see below);
                            default: the edition's 2 MiB RedBoot flash
  --msys                    a disk-on-chip flash instead (the default chip)
  --uptime SECONDS          time since boot (default 120)
  --no-initrd               no "/initrd" directory
  --raid                    the system lives on the RAID array /dev/md0
  --disk START:SECTORS[:TYPE],...
                            primary partitions of /dev/hda (TYPE in hex,
                            default 83); default: system, swap and data
  --net NAME[:SPEED[:MTU]]  a network interface, repeatable (default
                            eth0:1000:1500; SPEED 0: no link settings)
  --flash-type fis|disk-on-chip|errno:N|none
                            answer of system call 401 (default: the flash's)
  --mtd-buffer ok|errno:N|none
                            answer of system call 405 (default ok; errno:38
                            or none: the call does not exist)
  --hw-version TEXT         /proc/sys/kernel/kest_hw_version (lumo: ends in -y)
  --serial TEXT             /proc/sys/kernel/kest_serial (default KS07N00123)

package:
  --dir DIR                 package directory (default /volume1/upd@te)
  --unique ID --major N --minor N --phase N
                            default: the installed ones
  --build N                 build number (default 800)
  --extractsize KIB         room the package needs (default 20000)
  --omit KEY                leave a key out of VERSION, repeatable
  --image FILE=SIZE         an image of SIZE recognisable bytes, repeatable
  --image FILE=@PATH        an image copied from a host file
                            default: zImage, rd.bin and AllLib.tgz, each
                            filling three quarters of its partition
  --no-images               VERSION only
  --hda1 SIZE|@PATH         include "hda1.tgz"

run:
  --dir DIR                 package directory (default /volume1/upd@te)
  --updater PATH            program to run (default: updater-sim beside kestsim)
  --sandbox PATH            kest-sandbox to use (default: the source tree's)
  --timeout SECONDS         stop it after that long (default: no limit)
  Exits with the updater's exit status (125: it could not be started).

A flash layout file, one item a line, '#' starts a comment:
  base 0xffe00000
  size 0x200000
  erasesize 0x10000
  partition mtd1 size 0xa0000 data 0x8c3a4 [offset 0xffe00000] [unlocked] name zImage
  ...                       in FIS directory order; one named "FIS Directory"
or a disk-on-chip:
  chip capacity 967 unitsize 16384
  partition mtd0 units 4 data 0xa448 name RedBoot
  ...                       mtd0 to mtd7 in order
)";

// The words after the command, with "--name value" and "--name=value" forms.
class Args {
public:
    Args(int argc, char **argv, int first) {
        for (int i = first; i < argc; ++i) words_.emplace_back(argv[i]);
    }
    bool done() const { return at_ >= words_.size(); }
    const std::string &peek() const { return words_[at_]; }
    std::string next() { return words_[at_++]; }
    // The option's value: after '=' or the next word.
    std::string value(const std::string &option) {
        if (!inline_value_.empty()) return std::exchange(inline_value_, {});
        if (done()) throw std::invalid_argument(option + " needs a value");
        return next();
    }
    // The next option's name, splitting off an "=value".
    std::string option() {
        std::string word = next();
        size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value_ = word.substr(equals + 1);
            word.resize(equals);
        }
        return word;
    }
    std::vector<std::string> rest() {
        std::vector<std::string> words(words_.begin() + static_cast<std::ptrdiff_t>(at_), words_.end());
        at_ = words_.size();
        return words;
    }

private:
    std::vector<std::string> words_;
    size_t at_ = 0;
    std::string inline_value_;
};

uint32_t parse_number(const std::string &text, const std::string &what) {
    if (auto value = kest::sim::parse_u32(text)) return *value;
    throw std::invalid_argument(what + ": not a number: [" + text + "]");
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// "ok", "fis", "errno:N" (or "errno N") as a kernel answer; "none" as no answer.
std::string kernel_answer(const std::string &text) {
    if (text == "none") return {};
    if (text.rfind("errno", 0) == 0 && text.size() > 6 && (text[5] == ':' || text[5] == ' '))
        return "errno " + std::to_string(parse_number(text.substr(6), "errno"));
    return text;
}

std::string read_host_file(const std::string &path) {
    auto content = sim::read_state(path);
    if (!content) throw std::invalid_argument("cannot read " + path);
    return *content;
}

int run_command(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    std::vector<std::string> copies = words;
    for (std::string &word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path own_directory() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

std::string sandbox_script(const std::string &given) {
    if (!given.empty()) return given;
    if (const char *env = std::getenv("KEST_SANDBOX")) return env;
    return std::string(KESTSIM_SOURCE_DIR) + "/tools/kest-sandbox";
}

std::string default_updater() { return (own_directory() / "updater-sim").string(); }

bool is_appliance_root(const fs::path &root) {
    return fs::is_directory(root / "etc.defaults") && fs::is_directory(root / "sim") && fs::is_directory(root / "volume1");
}

// A fresh root laid out by the sandbox runner.
void prepare_root(const fs::path &root, bool force, const std::string &sandbox) {
    std::error_code error;
    if (fs::exists(root) && !fs::is_empty(root, error)) {
        if (!force) throw std::runtime_error(root.string() + " is not empty (give --force to replace an appliance root)");
        if (!is_appliance_root(root))
            throw std::runtime_error(root.string() + " does not look like an appliance root: not replacing it");
        fs::remove_all(root);
    }
    if (run_command({sandbox, "--init", root.string()}) != 0)
        throw std::runtime_error("cannot lay out " + root.string() + " with " + sandbox);
}

void report_problems(const std::vector<std::string> &problems) {
    for (const std::string &problem : problems) std::cerr << "kestsim: " << problem << "\n";
}

// ---- create --------------------------------------------------------------------

struct CreateCommand {
    ks::ApplianceSpec spec;
    bool force = false;
    std::string sandbox;
};

// The version-record options that create and package share; false when
// `option` is not one of them.
bool parse_version_option(const std::string &option, Args &args, kest::sim::FirmwareVersion &version) {
    static const std::map<std::string, std::optional<std::string> kest::sim::FirmwareVersion::*> fields = {
        {"--unique", &kest::sim::FirmwareVersion::unique},
        {"--major", &kest::sim::FirmwareVersion::majorversion},
        {"--minor", &kest::sim::FirmwareVersion::minorversion},
        {"--phase", &kest::sim::FirmwareVersion::buildphase},
        {"--build", &kest::sim::FirmwareVersion::buildnumber},
    };
    auto field = fields.find(option);
    if (field == fields.end()) return false;
    version.*(field->second) = args.value(option);
    return true;
}

CreateCommand parse_create(Args &args) {
    CreateCommand command;
    ks::ApplianceSpec &spec = command.spec;
    bool interfaces_given = false;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--edition") {
            std::string edition = args.value(option);
            if (edition != "standard" && edition != "lumo") throw std::invalid_argument("--edition: standard or lumo");
            spec.edition = edition == "lumo" ? ks::Edition::kLumo : ks::Edition::kStandard;
        } else if (parse_version_option(option, args, spec.version)) {
        } else if (option == "--flash") {
            ks::FlashDescription description;
            std::string file = args.value(option), error;
            if (!ks::parse_flash_description(read_host_file(file), description, error))
                throw std::invalid_argument(file + ": " + error);
            spec.flash = description.flash;
            spec.chip = description.chip;
        } else if (option == "--msys") {
            spec.chip = ks::default_chip();
        } else if (option == "--uptime") {
            spec.uptime = parse_number(args.value(option), option);
        } else if (option == "--no-initrd") {
            spec.initrd = false;
        } else if (option == "--raid") {
            spec.raid = true;
        } else if (option == "--disk") {
            spec.disk.clear();
            for (const std::string &item : split(args.value(option), ',')) {
                auto fields = split(item, ':');
                if (fields.size() < 2 || fields.size() > 3) throw std::invalid_argument("--disk: START:SECTORS[:TYPE]");
                uint32_t type = fields.size() == 3 ? parse_number("0x" + fields[2], "--disk type") : 0x83;
                if (type > 0xff) throw std::invalid_argument("--disk: a type is one byte");
                spec.disk.push_back({parse_number(fields[0], "--disk start"), parse_number(fields[1], "--disk sectors"),
                                     static_cast<uint8_t>(type)});
            }
        } else if (option == "--net") {
            if (!interfaces_given) spec.interfaces.clear();
            interfaces_given = true;
            auto fields = split(args.value(option), ':');
            if (fields.empty() || fields[0].empty() || fields[0].size() >= IFNAMSIZ || fields.size() > 3)
                throw std::invalid_argument("--net: NAME[:SPEED[:MTU]]");
            sim::NetInterface interface{fields[0]};
            if (fields.size() > 1) interface.speed = static_cast<int>(parse_number(fields[1], "--net speed"));
            if (fields.size() > 2) interface.mtu = static_cast<int>(parse_number(fields[2], "--net MTU"));
            spec.interfaces.push_back(interface);
        } else if (option == "--flash-type") {
            spec.flash_type = kernel_answer(args.value(option));
        } else if (option == "--mtd-buffer") {
            spec.mtd_buffer = kernel_answer(args.value(option));
        } else if (option == "--hw-version") {
            spec.hw_version = args.value(option);
        } else if (option == "--serial") {
            spec.serial = args.value(option);
        } else if (option == "--force") {
            command.force = true;
        } else if (option == "--sandbox") {
            command.sandbox = args.value(option);
        } else {
            throw std::invalid_argument("create: unknown option " + option);
        }
    }
    return command;
}

int create(const fs::path &root, const CreateCommand &command) {
    prepare_root(root, command.force, sandbox_script(command.sandbox));
    auto problems = ks::create_appliance(root.string(), command.spec);
    report_problems(problems);
    return problems.empty() ? 0 : 1;
}

// ---- package -------------------------------------------------------------------

ks::PackageImage image_from(const std::string &file, const std::string &source) {
    if (!source.empty() && source[0] == '@') return {file, 0, source.substr(1)};
    return {file, parse_number(source, file + " size"), {}};
}

ks::PackageSpec parse_package(Args &args, const std::string &root) {
    ks::PackageSpec spec;
    // By default the package is for the installed model and major version.
    sim::FirmwareVersion installed = ks::installed_version(root);
    spec.version.unique = installed.unique;
    if (installed.majorversion) spec.version.majorversion = installed.majorversion;
    if (installed.minorversion) spec.version.minorversion = installed.minorversion;
    if (installed.buildphase) spec.version.buildphase = installed.buildphase;
    std::map<std::string, std::optional<std::string> *> keys = {
        {"majorversion", &spec.version.majorversion}, {"minorversion", &spec.version.minorversion},
        {"buildphase", &spec.version.buildphase},     {"buildnumber", &spec.version.buildnumber},
        {"unique", &spec.version.unique},             {"extractsize", &spec.version.extractsize},
    };
    std::vector<std::string> omitted;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--dir") {
            spec.dir = args.value(option);
        } else if (parse_version_option(option, args, spec.version)) {
        } else if (option == "--extractsize") {
            spec.version.extractsize = args.value(option);
        } else if (option == "--omit") {
            std::string key = args.value(option);
            if (!keys.count(key)) throw std::invalid_argument("--omit: not a VERSION key: " + key);
            omitted.push_back(key);
        } else if (option == "--image") {
            std::string item = args.value(option);
            size_t equals = item.find('=');
            if (equals == std::string::npos || equals == 0) throw std::invalid_argument("--image: FILE=SIZE or FILE=@PATH");
            if (!spec.images) spec.images.emplace();
            spec.images->push_back(image_from(item.substr(0, equals), item.substr(equals + 1)));
        } else if (option == "--no-images") {
            spec.images.emplace();
        } else if (option == "--hda1") {
            spec.hda1 = image_from("hda1.tgz", args.value(option));
        } else {
            throw std::invalid_argument("package: unknown option " + option);
        }
    }
    for (const std::string &key : omitted) keys[key]->reset();
    return spec;
}

int package(const std::string &root, const ks::PackageSpec &spec) {
    auto problems = ks::create_package(root, spec);
    report_problems(problems);
    if (!problems.empty()) return 1;
    std::cout << "Package in " << spec.dir << ":\n";
    fs::path dir = root + spec.dir;
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
    std::sort(entries.begin(), entries.end());
    for (const auto &entry : entries)
        std::cout << "  " << entry.path().filename().string() << " (" << entry.file_size() << " bytes)\n";
    std::cout << "VERSION:\n" << read_host_file((dir / "VERSION").string());
    return 0;
}

// ---- run -------------------------------------------------------------------------

struct RunCommand {
    ks::RunOptions options;
    std::string sandbox;
};

RunCommand parse_run(Args &args) {
    RunCommand command;
    command.options.updater = default_updater();
    while (!args.done()) {
        if (args.peek() == "--") {
            args.next();
            command.options.arguments = args.rest();
            break;
        }
        std::string option = args.option();
        if (option == "--dir") {
            command.options.dir = args.value(option);
        } else if (option == "--updater") {
            command.options.updater = args.value(option);
        } else if (option == "--sandbox") {
            command.sandbox = args.value(option);
        } else if (option == "--timeout") {
            command.options.timeout_seconds = static_cast<int>(parse_number(args.value(option), option));
        } else {
            throw std::invalid_argument("run: unknown option " + option + " (updater options go after --)");
        }
    }
    command.options.sandbox = sandbox_script(command.sandbox);
    return command;
}

// The live progress bar: redrawn in place on a terminal, a line per record otherwise.
class ProgressBar {
public:
    ProgressBar() : terminal_(::isatty(STDOUT_FILENO) != 0) {}
    ~ProgressBar() { finish(); }
    void show(const ks::Progress &progress) {
        char line[160];
        if (progress.percent < 0) {
            std::snprintf(line, sizeof line, "  %c:%-4d %-31s failed with exit code %d", progress.stage, progress.percent,
                          ks::stage_name(progress.stage).c_str(), -progress.percent);
        } else {
            constexpr int kWidth = 30;
            int filled = std::min(progress.percent, 100) * kWidth / 100;
            std::snprintf(line, sizeof line, "  %c:%-4d %-31s [%s%s] %3d%%", progress.stage, progress.percent,
                          ks::stage_name(progress.stage).c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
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

int run(const std::string &root, RunCommand command) {
    std::cout << "Running " << command.options.dir << "/updater";
    for (const std::string &argument : command.options.arguments) std::cout << " " << argument;
    std::cout << " in the sandbox\n";
    ProgressBar bar;
    command.options.on_progress = [&bar](const ks::Progress &progress) { bar.show(progress); };
    ks::RunResult result = ks::run_updater(root, command.options);
    bar.finish();
    std::cout << ks::format_run(result);
    if (!result.started) return kNotStarted;
    return result.signal ? 128 + result.signal : result.status;
}

// ---- inspect -------------------------------------------------------------------

int inspect(const std::string &root, const std::string &dir) {
    ks::Inspection inspection = ks::inspect(root, dir);
    std::cout << ks::format_inspection(inspection);
    return inspection.audit.empty() ? 0 : 1;
}

std::string parse_inspect(Args &args) {
    std::string dir = ks::kDefaultPackageDir;
    while (!args.done()) {
        std::string option = args.option();
        if (option != "--dir") throw std::invalid_argument("inspect: unknown option " + option);
        dir = args.value(option);
    }
    return dir;
}

// ---- demo ------------------------------------------------------------------------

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
    std::cout << ks::format_inspection(ks::inspect(root.string()));

    step(2, "package build 800", "kestsim package " + root.string() + " --build 800");
    ks::PackageSpec package_spec;
    sim::FirmwareVersion installed = ks::installed_version(root.string());
    package_spec.version.unique = installed.unique;
    package_spec.version.buildnumber = "800";
    if (int status = package(root.string(), package_spec)) return status;

    step(3, "run the updater", "kestsim run " + root.string());
    RunCommand run_command;
    run_command.options.updater = default_updater();
    run_command.options.sandbox = sandbox;
    int status = run(root.string(), run_command);

    step(4, "inspect the flash", "kestsim inspect " + root.string());
    int audit = inspect(root.string(), ks::kDefaultPackageDir);
    std::cout << "\nkestsim demo: " << (status == 0 && audit == 0 ? "the update succeeded" : "the update did not succeed")
              << " (updater exit status " << status << (audit ? ", the flash audit found problems" : "") << ").\n";
    return status == 0 && audit == 0 ? 0 : 1;
}

int dispatch(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << kHelp;
        return kUsageError;
    }
    const std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << kHelp;
        return 0;
    }
    if (command == "demo") {
        if (argc > 3) throw std::invalid_argument("demo takes at most one directory");
        return demo(argc == 3 ? fs::path(argv[2]) : own_directory().parent_path() / "demo");
    }
    if (command != "create" && command != "package" && command != "run" && command != "inspect")
        throw std::invalid_argument("unknown command " + command + " (kestsim help)");
    if (argc < 3 || argv[2][0] == '-') throw std::invalid_argument(command + " needs the appliance root");
    const fs::path root = fs::absolute(argv[2]);
    Args args(argc, argv, 3);
    if (command == "create") return create(root, parse_create(args));
    if (!is_appliance_root(root)) throw std::runtime_error(root.string() + " is not an appliance root (kestsim create)");
    if (command == "package") return package(root.string(), parse_package(args, root.string()));
    if (command == "run") return run(root.string(), parse_run(args));
    return inspect(root.string(), parse_inspect(args));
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
        return kUsageError;
    } catch (const std::exception &error) {
        std::cerr << "kestsim: " << error.what() << "\n";
        return 1;
    }
}
