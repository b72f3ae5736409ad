// kestsim create: lays out a simulated appliance root.
#include <net/if.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <tuple>

#include "tools/kestsim/command/command_line.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim::cli {

namespace {

// Turns the words of kestsim create into an ApplianceSpec and lays out an appliance under a root.
// parse_create reads the options in order and checks each one as it comes. It keeps the scenario
// edits in command-line order. Only after the loop does it apply the --bond items and run
// check_scenario, because both need the whole command line. create has prepare_root empty or set
// up the root through the sandbox script, then hands the spec to create_appliance. If that reports
// problems, create removes what it made. parse_create_words lets gate run the same parser on a
// list of words.
const char *const kOverview = "  kestsim create ROOT [options]     lay out a simulated appliance root\n";

// None of the defaults listed here is set in this file, so this text has to be kept in step with
// them by hand.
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
 scenario details, applied in the order given once the rest is laid out:
  --set FILE:KEY=VALUE      set a key of a key-value file (KEY="VALUE"),
                            e.g. --set /etc/kestinfo.conf:eth0_mtu=9000
  --unset FILE:KEY          remove a key (every line carrying it)
  --file PATH=CONTENT       write a whole file of the appliance
  --file PATH=@HOSTFILE     ... with a host file's bytes
                            (FILE and PATH: absolute appliance paths under
                            /etc, /etc.defaults, /tmp, /var, /usr/kest,
                            /volumeN, /tmpRoot, /initrd, /writeable, /sim)
  --volume N                one more volume folder /volumeN, repeatable
  --md0 KIB|stopped         the system on RAID (as --raid) with an md0 of
                            KIB KiB, or one that is not running
  --bond MASTER=SLAVE[,SLAVE...]
                            a bonding master over interfaces of --net
                            (default eth0); every interface gets its
                            NAME_mtu key: --unset /etc/kestinfo.conf:bond0_mtu
                            leaves one out
  --kernel-errno WHAT=N     a kernel answer fails with errno N, repeatable;
                            WHAT: uptime, flash_type, mtd_buffer,
                            md0:array_info|size|sync, or IFNAME:flags|hwaddr|
                            ipv4|mtu|set_mtu|ethtool
  --fis-entry NAME:FIELD=N  a damaged FIS directory: NAME's entry as stored
                            says FIELD (base, size or datalen) is N
  --fis-entry NAME:missing  ... the directory lacks NAME (later ones move up)
  --fis-erased              ... the directory partition reads erased
  --trust PUBKEY            install a public key of kestsim keygen as a
                            trusted package signer, repeatable (a package
                            with a manifest must then be signed by one);
                            --set /etc.defaults/kestinfo.conf:update_require_signed=yes
                            also refuses packages without a signature

)";

// Describes the file that --flash reads and parse_flash_description parses; it is shown as the
// command's notes.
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
    // "none" becomes the empty string, the form the help describes as no answer at all.
    if (text == "none") return {};
    // Only a text longer than six characters with ':' or ' ' right after "errno" is rewritten:
    // "errno:38" and "errno 38" both give "errno 38", with the number passed through parse_number.
    // A bare "errno:" or "errnoX" is returned unchanged, like "ok" and "fis".
    if (text.rfind("errno", 0) == 0 && text.size() > 6 && (text[5] == ':' || text[5] == ' '))
        return "errno " + std::to_string(parse_number(text.substr(6), "errno"));
    return text;
}

// "LEFT<separator>RIGHT" split at the first separator; both must be there.
std::pair<std::string, std::string> split_at(const std::string &text, char separator, const std::string &usage) {
    // Splits at the first separator, so the right side may hold more of them: "a=b=c" gives "a"
    // and "b=c". An empty left side (separator at 0) is refused; an empty right side is not.
    size_t at = text.find(separator);
    if (at == std::string::npos || at == 0) throw std::invalid_argument(usage);
    return {text.substr(0, at), text.substr(at + 1)};
}

// Returns the path unchanged when appliance_path_problem finds nothing wrong with it under the
// root; otherwise throws the problem text with the option's name in front.
std::string checked_path(const fs::path &root, const std::string &path, const std::string &option) {
    if (std::string problem = appliance_path_problem(root.string(), path); !problem.empty())
        throw std::invalid_argument(option + ": " + problem);
    return path;
}

// Builds one --set or --unset edit. The file is cut at the first ':' and, for --set, the rest at
// the first '='. So a file name cannot hold ':' and a key cannot hold '=', while a value may.
// Example: "/etc/kestinfo.conf:eth0_mtu=9000" gives file /etc/kestinfo.conf, key eth0_mtu and
// value 9000.
ContentEdit key_edit(const fs::path &root, const std::string &item, ContentEdit::Kind kind) {
    const bool set = kind == ContentEdit::Kind::kSetKey;
    const std::string option = set ? "--set" : "--unset";
    const std::string usage = set ? "--set FILE:KEY=VALUE" : "--unset FILE:KEY";
    auto [file, rest] = split_at(item, ':', usage + ", not " + item);
    ContentEdit edit{kind, checked_path(root, file, option)};
    if (set) {
        std::tie(edit.key, edit.value) = split_at(rest, '=', usage + ", not " + item);
    } else {
        // --unset leaves the value empty, so the one-line check below always passes for it.
        edit.key = rest;
    }
    // A key must be one word with no '=' or '#', and it may not be empty.
    if (edit.key.empty() || edit.key.find_first_of(" \t\n=#") != std::string::npos)
        throw std::invalid_argument(option + ": [" + edit.key + "] is not a key");
    if (edit.value.find('\n') != std::string::npos)
        throw std::invalid_argument(option + ": a value stays on one line");
    return edit;
}

// Marks the slaves and the master of one --bond item in the interface list. Each slave must
// already be listed and must differ from the master. The master may be a listed interface or a new
// name; a new name is appended with NetInterface's defaults.
void add_bond(const std::string &item, std::vector<sim::NetInterface> &interfaces) {
    auto [master, slaves] = split_at(item, '=', "--bond MASTER=SLAVE[,SLAVE...], not " + item);
    auto find = [&](const std::string &name) {
        return std::find_if(interfaces.begin(), interfaces.end(),
                            [&](const sim::NetInterface &interface) { return interface.name == name; });
    };
    // IFNAMSIZ counts the terminating NUL, so a name holds at most IFNAMSIZ - 1 characters, the
    // same limit --net applies.
    if (master.size() >= IFNAMSIZ) throw std::invalid_argument("--bond: [" + master + "] is too long for a name");
    for (const std::string &slave : split(slaves, ',')) {
        auto found = find(slave);
        if (slave == master || found == interfaces.end())
            throw std::invalid_argument("--bond: [" + slave + "] is not an interface of --net");
        // Each slave's iterator is used at once, before the master may be appended, so no iterator
        // is held across an insert that could reallocate the vector.
        found->flags |= IFF_SLAVE;
    }
    auto found = find(master);
    // insert returns a valid iterator to the new element even when the vector reallocates.
    if (found == interfaces.end()) found = interfaces.insert(interfaces.end(), sim::NetInterface{master});
    found->flags |= IFF_MASTER;
}

// Parses WHAT=N for --kernel-errno, with N from 1 to 4095. A WHAT without ':' must name one of the
// three calls. With ':', the part before it is a device: "md" plus digits takes an md request, and
// anything else takes an interface request. Whether that device exists is left to check_scenario.
KernelError kernel_error(const std::string &item) {
    auto [what, number] = split_at(item, '=', "--kernel-errno WHAT=N, not " + item);
    uint32_t error = parse_number(number, "--kernel-errno");
    if (error == 0 || error > 4095) throw std::invalid_argument("--kernel-errno: N is from 1 to 4095");
    static const char *const calls[] = {"uptime", "flash_type", "mtd_buffer"};
    static const char *const md[] = {"array_info", "size", "sync"};
    static const char *const net[] = {"flags", "hwaddr", "ipv4", "mtu", "set_mtu", "ethtool"};
    auto known = [](const auto &names, const std::string &name) {
        return std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    size_t colon = what.find(':');
    // Device and request are cut at the first ':', so "eth0:mtu:x" has the request "mtu:x" and is
    // refused.
    const std::string device = what.substr(0, colon), request = colon == std::string::npos ? "" : what.substr(colon + 1);
    // "md0" and "md12" count as RAID devices. "md" alone and "mdx" do not, so their requests are
    // checked against the interface list.
    const bool is_md = device.size() > 2 && device.rfind("md", 0) == 0 &&
                       device.find_first_not_of("0123456789", 2) == std::string::npos;
    if (colon == std::string::npos ? !known(calls, what) : is_md ? !known(md, request) : !known(net, request))
        throw std::invalid_argument("--kernel-errno: [" + what +
                                    "] is none of uptime, flash_type, mtd_buffer, mdN:array_info|size|sync, "
                                    "IFNAME:flags|hwaddr|ipv4|mtu|set_mtu|ethtool");
    // The whole WHAT text is kept as the failure's key, e.g. "md0:sync" with errno 5.
    return {what, static_cast<int>(error)};
}

// Parses NAME:FIELD=N or NAME:missing. The last ':' splits them, so a NAME may itself contain ':'.
// Example: "zImage:size=0x1000" gives entry zImage, field size and the value parse_number reads
// from 0x1000.
FisDamage fis_damage(const std::string &item) {
    const std::string usage = "--fis-entry NAME:FIELD=N or NAME:missing, not " + item;
    size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument(usage);
    FisDamage damage{item.substr(0, colon), item.substr(colon + 1)};
    // For "missing" the field text itself is the marker, and the value stays as constructed.
    if (damage.field == "missing") return damage;
    // A FIELD without '=' fails here with the usage text; this includes an empty one left by a
    // trailing ':'.
    auto [field, value] = split_at(damage.field, '=', usage);
    if (field != "base" && field != "size" && field != "datalen")
        throw std::invalid_argument("--fis-entry: FIELD is base, size or datalen, not " + field);
    damage.field = field;
    damage.value = parse_number(value, "--fis-entry " + field);
    return damage;
}

// What only the whole command line tells: the devices and FIS entries the
// scenario names must be the appliance's.
void check_scenario(ApplianceSpec &spec) {
    // Device errors can only be checked after every --net, --raid, --md0 and --bond has been seen.
    // Plain call names have no device and are skipped.
    for (const KernelError &failure : spec.kernel_errors) {
        size_t colon = failure.what.find(':');
        if (colon == std::string::npos) continue;
        const std::string device = failure.what.substr(0, colon);
        // Any device starting with "md" is judged as a RAID array. Only md0 exists, and only when
        // the system is on RAID and md0 is running, so --md0 stopped refuses every md0 failure.
        bool found = device.rfind("md", 0) == 0
                         ? device == "md0" && spec.raid && spec.md0_running
                         : std::any_of(spec.interfaces.begin(), spec.interfaces.end(),
                                       [&](const sim::NetInterface &interface) { return interface.name == device; });
        if (!found)
            throw std::invalid_argument("--kernel-errno " + failure.what + ": the appliance has no running " + device);
    }
    if (spec.fis_damage.empty()) return;
    // FIS damage needs a FIS flash. The chip is set by --msys or by a disk-on-chip --flash file.
    if (spec.chip) throw std::invalid_argument("--fis-entry, --fis-erased: a disk-on-chip keeps no FIS directory");
    // The layout the appliance will get: the --flash file's, or else the edition's default.
    const sim::FlashLayout flash = spec.flash.value_or(default_flash(spec.edition));
    for (const FisDamage &damage : spec.fis_damage) {
        // An empty entry comes from --fis-erased and names nothing. Any other entry must match a
        // partition name, ignoring case: "fis directory" matches "FIS Directory".
        bool listed = damage.entry.empty() ||
                      std::any_of(flash.partitions.begin(), flash.partitions.end(),
                                  [&](const sim::FlashPartition &p) { return ::strcasecmp(p.name.c_str(), damage.entry.c_str()) == 0; });
        if (!listed) throw std::invalid_argument("--fis-entry: the FIS directory has no entry [" + damage.entry + "]");
    }
}

// Reads create's options in order into a CreateCommand. root is used only to check the appliance
// paths of --set, --unset and --file. Edits, volumes, kernel errors and FIS damage are added to
// their lists; the single values set in this function are overwritten by a later option.
CreateCommand parse_create(Args &args, const fs::path &root) {
    CreateCommand command;
    ApplianceSpec &spec = command.spec;
    // The first --net replaces the default interfaces; later ones add to them.
    bool interfaces_given = false;
    // --bond items wait until the loop ends, because they name interfaces that a later --net may
    // still add.
    std::vector<std::string> bonds;
    while (!args.done()) {
        std::string option = args.option();
        if (option == "--edition") {
            std::string edition = args.value(option);
            if (edition != "standard" && edition != "lumo") throw std::invalid_argument("--edition: standard or lumo");
            spec.edition = edition == "lumo" ? Edition::kLumo : Edition::kStandard;
        } else if (parse_version_option(option, args, spec.version)) {
            // A build the updater cannot read would only show up as a refused
            // run later; a deliberately bad one is made with --set.
            if (std::string problem = build_number_problem(spec.version.buildnumber.value_or("1"));
                option == "--build" && !problem.empty())
                throw std::invalid_argument(
                    problem + " (for a damaged version record: --set /etc.defaults/VERSION:buildnumber=...)");
        } else if (option == "--flash") {
            // The file fills both the flash and the chip. Its chip replaces any earlier --msys,
            // and a later --msys replaces it in turn.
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
            // Each --disk replaces the whole partition list, so only the last one counts.
            spec.disk.clear();
            for (const std::string &item : split(args.value(option), ',')) {
                auto fields = split(item, ':');
                if (fields.size() < 2 || fields.size() > 3) throw std::invalid_argument("--disk: START:SECTORS[:TYPE]");
                // TYPE is hex, so "0x" is put in front before parse_number. Example:
                // "2048:204800:82" gives start 2048, 204800 sectors and type 0x82. Without TYPE
                // the type is 0x83.
                uint32_t type = fields.size() == 3 ? parse_number("0x" + fields[2], "--disk type") : 0x83;
                // A partition type is one byte, so 0x100 and above are refused.
                if (type > 0xff) throw std::invalid_argument("--disk: a type is one byte");
                spec.disk.push_back({parse_number(fields[0], "--disk start"), parse_number(fields[1], "--disk sectors"),
                                     static_cast<uint8_t>(type)});
            }
        } else if (option == "--net") {
            if (!interfaces_given) spec.interfaces.clear();
            interfaces_given = true;
            auto fields = split(args.value(option), ':');
            // The name must not be empty and must fit in IFNAMSIZ with its NUL; at most NAME,
            // SPEED and MTU may be given.
            if (fields.empty() || fields[0].empty() || fields[0].size() >= IFNAMSIZ || fields.size() > 3)
                throw std::invalid_argument("--net: NAME[:SPEED[:MTU]]");
            sim::NetInterface interface{fields[0]};
            // Fields left out keep NetInterface's defaults.
            if (fields.size() > 1) interface.speed = static_cast<int>(parse_number(fields[1], "--net speed"));
            if (fields.size() > 2) interface.mtu = static_cast<int>(parse_number(fields[2], "--net MTU"));
            spec.interfaces.push_back(interface);
        } else if (option == "--flash-type") {
            // The answer is stored as kernel_answer normalised it; see there for "none" and the
            // errno forms.
            spec.flash_type = kernel_answer(args.value(option));
        } else if (option == "--mtd-buffer") {
            spec.mtd_buffer = kernel_answer(args.value(option));
        } else if (option == "--hw-version") {
            spec.hw_version = args.value(option);
        } else if (option == "--serial") {
            spec.serial = args.value(option);
        } else if (option == "--set" || option == "--unset") {
            // --set, --unset, --file and --trust all go into this one list in command-line order,
            // which is the order the help says they are applied in.
            spec.edits.push_back(key_edit(root, args.value(option),
                                          option == "--set" ? ContentEdit::Kind::kSetKey : ContentEdit::Kind::kRemoveKey));
        } else if (option == "--file") {
            auto [path, content] = split_at(args.value(option), '=', "--file PATH=CONTENT or PATH=@HOSTFILE");
            // A leading '@' reads the content from a host file; "PATH=" gives an empty content.
            if (!content.empty() && content[0] == '@') content = read_host_file(content.substr(1));
            // The key stays empty for a whole-file write.
            spec.edits.push_back({ContentEdit::Kind::kWriteFile, checked_path(root, path, option), {}, content});
        } else if (option == "--volume") {
            std::string volume = args.value(option);
            // Both "/volume3" and "volume3" come down to "3" before the number is read.
            for (const char *lead : {"/volume", "volume"})
                if (volume.rfind(lead, 0) == 0) volume.erase(0, std::strlen(lead));
            uint32_t number = parse_number(volume, option);
            if (number < 2 || number > 99) throw std::invalid_argument("--volume: N is from 2 to 99 (/volume1 is always there)");
            spec.volumes.push_back(static_cast<int>(number));
        } else if (option == "--md0") {
            std::string size = args.value(option);
            // --md0 implies --raid. "stopped" leaves md0_kib as it was and only marks the array as
            // not running, which check_scenario then uses to refuse md0 kernel errors.
            spec.raid = true;
            spec.md0_running = size != "stopped";
            if (spec.md0_running) spec.md0_kib = parse_number(size, "--md0 KiB");
        } else if (option == "--bond") {
            bonds.push_back(args.value(option));
        } else if (option == "--kernel-errno") {
            spec.kernel_errors.push_back(kernel_error(args.value(option)));
        } else if (option == "--fis-entry") {
            spec.fis_damage.push_back(fis_damage(args.value(option)));
        } else if (option == "--fis-erased") {
            // A default FisDamage, with an empty entry, stands for the whole directory reading
            // erased; check_scenario accepts it because the entry is empty.
            spec.fis_damage.push_back({});
        } else if (option == "--trust") {
            std::string error;
            std::optional<ContentEdit> edit = trusted_key_edit(args.value(option), error);
            if (!edit) throw std::invalid_argument("--trust: " + error);
            spec.edits.push_back(*edit);
        } else if (option == "--force") {
            command.force = true;
        } else if (option == "--sandbox") {
            command.sandbox = args.value(option);
        } else {
            throw std::invalid_argument("create: unknown option " + option);
        }
    }
    // Bonds go over the interfaces, wherever --net came.
    if (!bonds.empty() && spec.interfaces.empty()) spec.interfaces = {sim::NetInterface{"eth0"}};
    // Bonds are applied in the order given, so a later bond may take an earlier bond's master as a
    // slave.
    for (const std::string &bond : bonds) add_bond(bond, spec.interfaces);
    // Runs last, once the interfaces, the RAID state and the flash are final.
    check_scenario(spec);
    return command;
}

// A fresh root laid out by the sandbox runner.
void prepare_root(const fs::path &root, bool force, const std::string &sandbox) {
    // fs::exists without an error code throws if the root cannot be examined. If is_empty fails,
    // it reports false, so the root counts as not empty and needs --force.
    std::error_code error;
    if (fs::exists(root) && !fs::is_empty(root, error)) {
        if (!force) throw std::runtime_error(root.string() + " is not empty (give --force to replace an appliance root)");
        // --force only replaces a directory that is_appliance_root accepts.
        if (!is_appliance_root(root))
            throw std::runtime_error(root.string() + " does not look like an appliance root: not replacing it");
        fs::remove_all(root);
    }
    // The sandbox script lays out the fresh root; any non-zero exit counts as failure.
    if (run_command({sandbox, "--init", root.string()}) != 0)
        throw std::runtime_error("cannot lay out " + root.string() + " with " + sandbox);
}

int create_main(Args &args) {
    // take_root consumes the root word before the options are parsed.
    fs::path root = take_root(args, kCreate.name, false);
    return create(root, parse_create(args, root));
}

}  // namespace

// Parses create options that are not on the command line, such as the words gate builds for each
// appliance. Paths of --set, --unset and --file are checked against the current directory.
CreateCommand parse_create_words(std::vector<std::string> words) {
    Args args(std::move(words));
    return parse_create(args, fs::current_path());
}

int create(const fs::path &root, const CreateCommand &command) {
    std::error_code error;
    // Whether the root existed is noted before prepare_root, which may remove and recreate it. The
    // cleanup below uses it to decide whether to keep the directory itself.
    const bool existed = fs::exists(root, error);
    prepare_root(root, command.force, sandbox_script(command.sandbox));
    // Problems are reported in any case; only an empty list counts as success.
    auto problems = create_appliance(root.string(), command.spec);
    report_problems(problems);
    if (problems.empty()) {
        std::cout << "Created a simulated appliance at " << root.string() << ": build "
                  << version_text(root.string() + "/etc.defaults/VERSION") << ", "
                  << (command.spec.chip ? "disk-on-chip flash" : "FIS flash") << "\n";
        return 0;
    }
    // Half an appliance is worse than none: take back what this create made.
    if (existed) {
        // A root that existed keeps its directory but loses every entry. With --force its old
        // contents were already removed by prepare_root, so nothing of them comes back. Removal
        // errors are swallowed by the error code.
        for (const auto &entry : fs::directory_iterator(root, error)) fs::remove_all(entry.path(), error);
    } else {
        // A root that this call made is removed entirely.
        fs::remove_all(root, error);
    }
    std::cerr << "kestsim: nothing was left at " << root.string() << "\n";
    return 1;
}

// Registers the command with its name, overview, help, notes and entry point.
const Command kCreate = {"create", kOverview, kHelp, kNotes, create_main};

}  // namespace kest::kestsim::cli
