// Lays out a simulated appliance: installed firmware, settings, flash, the
// kernel's answers, disk and network, all through the simulation's own
// writers so the files are exactly what the simulated kernel reads.
#include <sys/stat.h>

#include <filesystem>

#include <kest/file.h>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

constexpr uint32_t kBlock = 0x10000;

// What the appliance's main settings hold before any update touched them:
// code pages still by number, an FTP passive range of 128 ports.
const std::pair<const char *, const char *> kSettings[] = {
    {"language", "def"},       {"maillang", "enu"},        {"codepage", "850"}, {"codepage_mediaservice", "850"},
    {"codepage_apple", "10000"}, {"ftplowport", "55536"}, {"ftphighport", "55663"},
};

// The factory settings the firmware ships, among them the password
// scrambler's set-up.
const std::pair<const char *, const char *> kFactorySettings[] = {
    {"supportMTU", "yes"}, {"maxshares", "256"}, {"strcrypt_key", "kEst0R0tr"}, {"strcrypt_salt", "kS"}, {"strcrypt_seed", "7919"},
};

bool set_key(const std::string &file, const std::string &key, const std::string &value) {
    return KLIBFileSetKeyValue(file.c_str(), key.c_str(), value.c_str(), KEST_KEY_VALUE_FORMAT) > 0;
}

bool write_file(const fs::path &path, const std::string &content) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return sim::write_state(path.string(), content);
}

void remove_path(const fs::path &path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A kernel answer file: the text, or no file when the call does not exist.
bool kernel_answer(const std::string &base, const std::string &name, const std::string &answer) {
    fs::path path = fs::path(base) / "sim/kernel" / name;
    if (answer.empty()) {
        remove_path(path);
        return true;
    }
    return write_file(path, answer + "\n");
}

void settings(const std::string &base, const ApplianceSpec &spec, const std::vector<sim::NetInterface> &interfaces,
              std::vector<std::string> &problems) {
    const std::string defaults = base + "/etc.defaults/kestinfo.conf";
    const std::string current = base + "/etc/kestinfo.conf";
    for (const auto &[key, value] : kFactorySettings)
        if (!set_key(defaults, key, value)) problems.push_back("cannot write " + defaults);
    for (const auto &[key, value] : kSettings)
        if (!set_key(current, key, value)) problems.push_back("cannot write " + current);
    for (const sim::NetInterface &interface : interfaces)
        if (!set_key(current, interface.name + "_mtu", std::to_string(interface.mtu)))
            problems.push_back("cannot write " + current);


    // The system crontab, as a fresh appliance has it (header only).
    fs::path crontab = fs::path(base) / "etc/crontab";
    if (!fs::exists(crontab) && !write_file(crontab, "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"))
        problems.push_back("cannot write " + crontab.string());

    fs::path initrd = fs::path(base) / "initrd";
    std::error_code error;
    if (spec.initrd)
        fs::create_directories(initrd, error);
    else
        remove_path(initrd);
    if (error) problems.push_back("cannot create " + initrd.string());
}

// The account files as an appliance of `build` has them: the administrator
// and the guest in every account file, the group "users" with its
// description, a public share, and what the update fix-ups of the builds up
// to this one added (the FTP accounts after 229, "admin" in the mail group
// after 555, homes below /var/services/homes and "/etc/kestuser.conf" after
// 770, the mail package's accounts after 775), so that an update from it
// meets what it meets on an appliance.
void accounts(const std::string &base, int build, std::vector<std::string> &problems) {
    const std::string homes = build <= 770 ? "/volume1/homes" : "/var/services/homes";
    const std::string no_hash(32, 'X');
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                         "admin:x:1024:100:System default user:" + homes + "/admin:/bin/sh\n"
                         "guest:x:1025:100:Guest:/nonexist:/bin/false\n";
    std::string shadow = "root:*:14000:0:99999:7:::\n"
                         "admin:$1$aDmInSaL$0123456789abcdefghijkl:14000:0:99999:7:::\n"
                         "guest:*:14000:0:99999:7:::\n";
    std::string group = "root:x:0:\n" + std::string(build <= 555 ? "smmsp:x:25:nobody\n" : "smmsp:x:25:admin,nobody\n") +
                        "users:x:100:\n";
    if (build > 229) {
        passwd += "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                  "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
        shadow += "anonymous:*:10933:0:99999:7:::\nftp:*:10933:0:99999:7:::\n";
        group += "ftp:x:21:nobody,ftp,nobody\n";
    }
    if (build > 775) {
        passwd += "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
                  "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n";
        shadow += "postfix:*:10933:0:99999:7:::\ndovecot:*:10933:0:99999:7:::\n";
        group += "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\n";
    }
    const std::pair<std::string, std::string> files[] = {
        {"/etc/passwd", passwd},
        {"/etc/shadow", shadow},
        {"/etc/group", group},
        {"/etc/group_desc", "users:All users\n"},
        {"/etc/rsyncd.secrets", ""},
        {"/usr/kest/etc/private/smbpasswd",
         "admin:1024:" + no_hash + ":" + no_hash + ":[U          ]:LCT-00000000:\n" + "guest:1025:" + no_hash + ":" +
             no_hash + ":[UD         ]:LCT-00000000:\n"},
        {"/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n\tsecurity = user\n"
                                   "[public]\n\tpath = /volume1/public\n\twritable = yes\n\twrite list = @users\n"},
    };
    for (const auto &[path, content] : files)
        if (!write_file(base + path, content)) problems.push_back("cannot write " + base + path);
    ::chmod((base + "/etc/shadow").c_str(), 0600);
    ::chmod((base + "/etc/rsyncd.secrets").c_str(), 0640);
    ::chmod((base + "/usr/kest/etc/private/smbpasswd").c_str(), 0600);
    std::error_code error;
    fs::create_directories(base + "/volume1/public", error);
    fs::create_directories(base + "/volume1/homes/admin", error);
    if (build > 770 && !write_file(base + "/etc/kestuser.conf", ""))
        problems.push_back("cannot write " + base + "/etc/kestuser.conf");
    if (build <= 770) remove_path(base + "/etc/kestuser.conf");
}

// The installed build as a number (0 when it is no number).
int build_number(const sim::FirmwareVersion &version) {
    const std::string text = version.buildnumber.value_or("");
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(text);
}

void kernel(const std::string &base, const ApplianceSpec &spec, std::vector<std::string> &problems) {
    std::string flash_type = spec.flash_type.value_or(spec.chip ? "disk-on-chip" : "fis");
    std::string hw_version = spec.hw_version.value_or(spec.edition == Edition::kLumo ? "ppc-m5x-y" : "ppc-m5x-r1");
    if (!kernel_answer(base, "flash_type", flash_type) || !kernel_answer(base, "mtd_buffer", spec.mtd_buffer) ||
        !kernel_answer(base, "uptime", std::to_string(spec.uptime)) ||
        !write_file(fs::path(base) / "sim/proc/sys/kernel/kest_hw_version", hw_version + "\n") ||
        !write_file(fs::path(base) / "sim/proc/sys/kernel/kest_serial", spec.serial + "\n"))
        problems.push_back("cannot write the kernel's answers under " + base + "/sim");
}

void storage(const std::string &base, const ApplianceSpec &spec, std::vector<std::string> &problems) {
    sim::InstalledSystem system{spec.version, spec.raid, spec.disk.empty() ? default_disk() : spec.disk};
    if (spec.raid && spec.disk.empty())
        for (sim::DiskPartition &partition : system.disk)
            if (partition.type == 0x83) partition.type = 0xfd;
    if (!sim::setup_installed_system(base, system)) {
        problems.push_back("cannot write the installed system (version, settings or the disk's partition table)");
        return;
    }
    if (!spec.raid || !spec.md0_running) return;
    const sim::DiskPartition &first = system.disk.front();
    sim::MdArray array;
    array.number = 0;
    array.level = 1;
    array.raid_disks = 1;
    array.array_kib = spec.md0_kib.value_or(first.sectors / 2);
    array.members = {{"hda1", "in_sync", "0"}};
    if (!sim::setup_md_array(base, array)) problems.push_back("cannot write the RAID array md0");
}

}  // namespace

sim::FlashLayout default_flash(Edition edition) {
    // As the lumo boot loader lays it out: kernel at the bottom, boot loader
    // and ramdisk at the top, one erase block left unused.
    if (edition == Edition::kLumo) return sim::lumo_m5x_flash();
    sim::FlashLayout layout;
    // Standard edition, 2 MiB in flash order: the partitions an update may
    // resize side by side from the bottom, then the fixed ones, the boot
    // loader and the FIS directory in the top block.
    layout.base = 0xffe00000;
    layout.size = 0x200000;
    layout.erase_size = kBlock;
    layout.partitions = {
        {"zImage", 1, 10 * kBlock, 0x8c3a4, true, {}},
        {"rd.gz", 2, 8 * kBlock, 0x6e21c, true, {}},
        {"AllLib.tgz", 3, 6 * kBlock, 0x51e00, true, {}},
        {"vendor", 4, 1 * kBlock, 0x2000, true, {}},
        {"kestcfg", 5, 1 * kBlock, 0x8000, true, {}},
        {"RedBoot Config", 6, 1 * kBlock, 0x1000, true, {}},
        {"RedBoot", 0, 4 * kBlock, 0x3a448, true, {}},
        {"FIS Directory", 7, 1 * kBlock, 8 * 256, true, {}},
    };
    return sim::placed(layout);
}

sim::MSysLayout default_chip() {
    // In the order of the standard table; most of the 967 units stay unused.
    sim::MSysLayout layout;
    layout.partitions = {
        {"RedBoot", 4, 0xa448},        {"zImage", 64, 0xc5eda},      {"rd.gz", 48, 0xaee2c},
        {"AllLib.tgz", 32, 0x6e21c},   {"vendor", 1, 0x2000},        {"kestcfg", 2, 0x5000},
        {"RedBoot Config", 1, 0x1000}, {"FIS Directory", 1, 0x800},
    };
    return layout;
}

std::vector<sim::DiskPartition> default_disk() {
    // System, swap and data partitions of a 120 GB disk.
    return {{63, 4980087, 0x83}, {4980150, 1044225, 0x82}, {6024375, 228416706, 0x83}};
}

std::vector<std::string> create_appliance(const std::string &root, const ApplianceSpec &spec) {
    const std::string base = prefix(root);
    if (!fs::is_directory(base + "/etc") || !fs::is_directory(base + "/sim"))
        return {"[" + root + "] is not an appliance root (lay one out with kest-sandbox --init)"};

    std::vector<std::string> problems;
    // A new appliance: nothing of an earlier one's devices or runs may linger.
    for (const char *stale : {"sim/kestsim", "sim/net", "sim/md", "sim/sys/block", "sim/proc/net/dev",
                              "sim/syslog", "sim/kernel/calls.log"})
        remove_path(fs::path(base) / stale);

    std::vector<sim::NetInterface> interfaces = spec.interfaces;
    if (interfaces.empty()) interfaces.push_back(sim::NetInterface{"eth0"});
    for (const sim::NetInterface &interface : interfaces)
        if (!sim::setup_net_interface(base, interface)) problems.push_back("cannot write interface " + interface.name);

    storage(base, spec, problems);
    settings(base, spec, interfaces, problems);
    accounts(base, build_number(spec.version), problems);

    std::vector<std::string> flash = spec.chip ? sim::build_msys(base, *spec.chip)
                                               : sim::build_flash(base, spec.flash.value_or(default_flash(spec.edition)));
    for (const std::string &problem : flash) problems.push_back("flash: " + problem);
    // After the flash: building it sets the flash type of its kind.
    kernel(base, spec, problems);
    if (problems.empty()) apply_scenario(root, spec, problems);

    if (problems.empty() && !snapshot_flash(root)) problems.push_back("cannot snapshot the flash");
    return problems;
}

sim::FirmwareVersion installed_version(const std::string &root) {
    const std::string base = prefix(root);
    auto read = [](const std::string &file, const char *key) -> std::optional<std::string> {
        char value[128] = {};
        if (KLIBFileGetKeyValue(file.c_str(), key, value, sizeof value, 0) <= 0) return std::nullopt;
        return std::string(value);
    };
    const std::string record = base + "/etc.defaults/VERSION";
    sim::FirmwareVersion version;
    version.majorversion = read(record, "majorversion");
    version.minorversion = read(record, "minorversion");
    version.buildphase = read(record, "buildphase");
    version.buildnumber = read(record, "buildnumber");
    version.unique = read(base + "/etc.defaults/kestinfo.conf", "unique");
    version.extractsize.reset();
    return version;
}

std::string version_text(const std::string &version_file) {
    if (!sim::read_state(version_file)) return {};
    std::string text;
    for (const char *key : {"majorversion", "minorversion", "buildphase", "buildnumber"}) {
        char value[128] = {};
        bool found = KLIBFileGetKeyValue(version_file.c_str(), key, value, sizeof value, 0) > 0;
        text += (text.empty() ? "" : ".") + (found ? std::string(value) : std::string("?"));
    }
    return text;
}

}  // namespace kest::kestsim
