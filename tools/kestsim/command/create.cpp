// kestsim create: lays out a simulated appliance root.
#include <net/if.h>

#include <filesystem>
#include <iostream>

#include "tools/kestsim/command/command_line.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

const char *const kOverview = "  kestsim create ROOT [options]     lay out a simulated appliance root\n";

const char *const kHelp = R"(create (ROOT must be missing or empty; --force replaces an appliance root):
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

)";

const char *const kNotes = R"(A flash layout file, one item a line, '#' starts a comment:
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

// "ok", "fis", "errno:N" (or "errno N") as a kernel answer; "none" as no answer.
std::string kernel_answer(const std::string &text) {
    if (text == "none") return {};
    if (text.rfind("errno", 0) == 0 && text.size() > 6 && (text[5] == ':' || text[5] == ' '))
        return "errno " + std::to_string(parse_number(text.substr(6), "errno"));
    return text;
}

CreateCommand parse_create(Args &args) {
    CreateCommand command;
    ApplianceSpec &spec = command.spec;
    bool interfaces_given = false;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--edition") {
            std::string edition = args.value(option);
            if (edition != "standard" && edition != "lumo") throw std::invalid_argument("--edition: standard or lumo");
            spec.edition = edition == "lumo" ? Edition::kLumo : Edition::kStandard;
        } else if (parse_version_option(option, args, spec.version)) {
        } else if (option == "--flash") {
            FlashDescription description;
            std::string file = args.value(option), error;
            if (!parse_flash_description(read_host_file(file), description, error))
                throw std::invalid_argument(file + ": " + error);
            spec.flash = description.flash;
            spec.chip = description.chip;
        } else if (option == "--msys") {
            spec.chip = default_chip();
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

int create_main(Args &args) {
    fs::path root = take_root(args, kCreate.name, false);
    return create(root, parse_create(args));
}

}  // namespace

int create(const fs::path &root, const CreateCommand &command) {
    std::error_code error;
    const bool existed = fs::exists(root, error);
    prepare_root(root, command.force, sandbox_script(command.sandbox));
    auto problems = create_appliance(root.string(), command.spec);
    report_problems(problems);
    if (problems.empty()) return 0;
    // Half an appliance is worse than none: take back what this create made.
    if (existed) {
        for (const auto &entry : fs::directory_iterator(root, error)) fs::remove_all(entry.path(), error);
    } else {
        fs::remove_all(root, error);
    }
    std::cerr << "kestsim: nothing was left at " << root.string() << "\n";
    return 1;
}

const Command kCreate = {"create", kOverview, kHelp, kNotes, create_main};

}  // namespace kest::kestsim::cli
