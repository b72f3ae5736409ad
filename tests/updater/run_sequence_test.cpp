// The updater program end to end on a simulated appliance: started by its
// path in the unpacked package as the appliance starts it, checked by its
// exit status, every progress record, its messages and logs, the flash it
// leaves, and the configuration it migrated.
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kest/file.h>

#include "account/account_peers.hpp"
#include "platform/sim/sim_devices_setup.hpp"
#include "platform/sim/sim_disk.hpp"
#include "sdk/support/package_manifest.hpp"
#include "updater/disk_on_chip/msys_fixture.hpp"
#include "updater/flash/flash_fixture.hpp"
#include "updater/updater_run.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

// The package folder the updater is installed into and started from; the backup folder is b@ckup
// inside it.
constexpr const char *kPackage = "/volume1/upd@te";
// Logged at the end of a successful run and the last line of its update log.
constexpr const char *kCompleted = "Congratulation!! The update has been completed!!";
// The message file a run leaves when the system partition is too small, status 16.
constexpr const char *kSystemTooSmall =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and restore to "
    "factory default.\"\n";

// What the appliance holds before the update.
struct Appliance {
    // The package is build 800, so the default appliance is one build behind it.
    std::string build = "700";
    std::string major = "2";
    // Must equal the package's model; another model is refused with 12.
    std::string unique = "kestrel_powerpc_m5x+_1hd";
    std::string hw_version = "";     // the kernel's hardware version line; "...-y" is the lumo edition
    bool initrd = true;
    // With RAID the partition check takes the size of md0 rather than the first disk partition.
    bool raid = false;
    // Either ok or errno N: errno 38 is tolerated, errno 12 refuses the update with 23.
    std::string mtd_buffer = "ok";   // answer of system call 405
    // Build 350 at 301 with /initrd present is refused with 24; the default 120 passes.
    std::string uptime = "120";
    // Half of this is the partition's size in KiB for the partition check: 2 * 30240 sectors are
    // just enough.
    uint32_t system_sectors = 4000000;  // the first disk partition
};

// The stage P records of a write of images of these lengths, in table
// order: each partition starts at its share of the total, then every
// 16384-byte chunk written and every 8192-byte chunk read back advances it.
std::vector<std::string> write_progress(std::initializer_list<uint32_t> lengths) {
    // Each length counts twice, once written and once read back. Example: one image of 32768 bytes
    // gives a total of 65536 and the records 60, then 70 and 80 for the written chunks, then 85,
    // 90, 95 and 100 for the read-back chunks.
    uint64_t total = 0;
    for (uint32_t length : lengths) total += 2 * uint64_t{length};
    uint64_t done = 0;
    std::vector<std::string> records;
    // Integer division floors, so small chunks repeat a percentage; records_written drops such
    // repeats later.
    auto record = [&] { records.push_back("P:" + std::to_string(60 + done * 40 / total)); };
    for (uint32_t length : lengths) {
        // Each image opens with a record at the share already done before its first chunk.
        record();
        for (uint32_t chunk : {16384u, 8192u}) {
            for (uint32_t left = length; left > 0;) {
                uint32_t step = std::min(left, chunk);
                done += step;
                left -= step;
                record();
            }
        }
    }
    return records;
}

std::string key(const std::string &file, const std::string &name) {
    char value[256] = "";
    int found = KLIBFileGetKeyValue(file.c_str(), name.c_str(), value, sizeof value, 0);
    // The value, <absent> when the key is not in the file, <error> when the lookup fails.
    return found > 0 ? value : found == 0 ? "<absent>" : "<error>";
}

void set_key(const std::string &file, const std::string &name, const std::string &value) {
    // Writes name="value" lines; the ASSERT ends only this helper, and callers see it through
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(KLIBFileSetKeyValue(file.c_str(), name.c_str(), value.c_str(), "%s=\"%s\"\n"), 0) << file;
}

// Lines of a file holding `fragment`.
std::vector<std::string> lines_with(const std::string &path, const std::string &fragment) {
    std::vector<std::string> found;
    std::istringstream in(read_file(path));
    // Splits at newlines; an empty fragment keeps every line.
    for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos) found.push_back(line);
    return found;
}

std::vector<std::string> lines_of(const std::string &path) { return lines_with(path, ""); }

// The appliance outside the flash: installed firmware, disk, kernel answers,
// network; and the package with its version record. Shared by the FIS and
// the disk-on-chip fixtures.
class ApplianceSetup {
public:
    // Lays out the installed system and disk, the kernel's answers, /initrd, the default MTU,
    // three accounts and eth0.
    static void install(const Appliance &appliance) {
        sim::InstalledSystem system;
        system.version.buildnumber = appliance.build;
        system.version.majorversion = appliance.major;
        system.version.unique = appliance.unique;
        system.support_raid = appliance.raid;
        // The system partition at sector 63 with the given size, then a second of 1000000 sectors
        // right after it.
        system.disk = {{63, appliance.system_sectors, 0x83}, {63 + appliance.system_sectors, 1000000, 0x82}};
        ASSERT_TRUE(sim::setup_installed_system("", system));
        set_key("/etc.defaults/kestinfo.conf", "supportMTU", "yes");
        write_file("/sim/kernel/mtd_buffer", appliance.mtd_buffer + "\n");
        write_file("/sim/kernel/uptime", appliance.uptime + "\n");
        // The hardware version file exists only when a version is given.
        if (!appliance.hw_version.empty())
            write_file("/sim/proc/sys/kernel/kest_hw_version", appliance.hw_version + "\n");
        // Without /initrd no build-number step runs and the shutdown marker goes onto the system
        // partition, as the test of that case shows.
        if (appliance.initrd) fs::create_directories("/initrd");
        set_key("/etc/kestinfo.conf", "eth0_mtu", "1500");
        // The last user's home under /volume1/homes is what the migration rewrites; see
        // rewritten_home.
        write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                  "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                                  "alice:x:1026:100::/volume1/homes/alice:/sbin/nologin\n");
        sim::NetInterface eth0;
        eth0.name = "eth0";
        eth0.speed = 100;  // the MTU setting alone changes; no running change, no pause
        ASSERT_TRUE(sim::setup_net_interface("", eth0));
    }

    static void package(const std::string &dir = kPackage, const std::string &build = "800") {
        sim::FirmwareVersion version;
        version.buildnumber = build;
        // The package's version record carries the build only; other keys come from setup_package.
        ASSERT_TRUE(sim::setup_package("", dir, version));
    }

    // Runs the program started by its path in `dir`.
    static UpdaterOutcome run(std::vector<std::string> arguments = {}, const std::string &dir = kPackage) {
        // The updater is copied into the folder and its path becomes argv[0], ahead of the
        // options, as the appliance starts it.
        std::string path = install_updater(dir);
        arguments.insert(arguments.begin(), path);
        return run_updater({path, arguments});
    }

    // The places outside the appliance root the fixture clears.
    static void remove_outside() {
        // Errors are ignored, so paths that do not exist are fine.
        std::error_code ignored;
        for (const char *path : {"/initrd", "/writeable", "/volume2", "/.NormalShutdown"})
            fs::remove_all(path, ignored);
    }

    // One line per kernel call the run made: 405 1 when the buffer is taken, 405 0 at its release,
    // and 401.
    static std::vector<std::string> kernel_calls() { return lines_of("/sim/kernel/calls.log"); }

    // The home directory of the installed user as the migration rewrites it.
    static bool rewritten_home() {
        // True only when exactly one passwd line carries the user with the home under
        // /var/services/homes.
        return lines_with("/etc/passwd", "alice:x:1026:100::/var/services/homes/alice:/sbin/nologin").size() == 1;
    }
};

// Runs the updater from the package and kills it as soon as it wrote `record`.
UpdaterOutcome run_killed_at(const std::string &record) {
    UpdaterStart start{install_updater(kPackage), {}};
    start.argv = {start.program};
    // Each record reaches on_record as it is written; SIGKILL ends the updater right after the
    // chosen one, before any cleanup of its own, and callers expect status -1.
    start.on_record = [record](pid_t pid, const std::string &written) {
        if (written == record) ::kill(pid, SIGKILL);
    };
    return run_updater(start);
}

// Flash fixture and appliance layout in one: SetUp clears the places outside the appliance root
// after FlashTest's own setup, and TearDown clears them again.
class RunSequenceTest : public FlashTest, public ApplianceSetup {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        remove_outside();
    }
    void TearDown() override { remove_outside(); }

    // A standard appliance of build 700 with its flash, and a package of
    // build 800.
    void standard(const Appliance &appliance = {}) {
        // Order matters: the installed system, then the flash type and the flash, then the
        // package; a fatal failure in any step ends the helper.
        ASSERT_NO_FATAL_FAILURE(install(appliance));
        write_file("/sim/kernel/flash_type", "fis\n");
        ASSERT_NO_FATAL_FAILURE(build(standard_flash()));
        ASSERT_NO_FATAL_FAILURE(package());
    }

    // What an untouched flash and a run that stopped before it look like.
    void expect_flash_untouched() const {
        expect_as_before();
        // No erase was requested at all.
        EXPECT_TRUE(carried_out("erase").empty());
        EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    }

    // A completed update of these kernel (0x45000 bytes) and ramdisk (0x38000) images.
    void expect_updated(const std::string &kernel, const std::string &ramdisk) const {
        // Partitions 1 and 2 hold the images padded to their sizes, and the FIS directory on mtd7
        // lists their new lengths.
        EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
        EXPECT_TRUE(device(2) == padded(ramdisk, partition("rd.gz").size));
        EXPECT_TRUE(device(7) ==
                    fis_with({{"zImage", written("zImage", 0x45000)}, {"rd.gz", written("rd.gz", 0x38000)}}));
        expect_sound();
        EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    }

    std::array<uint32_t, 3> written(const std::string &name, uint32_t length) const {
        const sim::FlashPartition &p = partition(name);
        // An FIS entry as the write leaves it: the partition's offset and size, and the image's
        // length.
        return {*p.offset, p.size, length};
    }
};

// ---- The road of one update -------------------------------------------------

TEST_F(RunSequenceTest, UpdateFrom700To800WritesTheImagesMigratesAndReports) {
    // From 700 to 800 with kernel, ramdisk and library images: analysis, backup, flash write,
    // migration and the move of the archive.
    standard();
    // The configuration the jump from 700 migrates.
    write_file("/etc/group", "root:x:0:\nusers:x:100:\n");
    write_file("/etc/crontab", "0 1 * * * root /usr/bin/vacuumdb -a\n5 2 * * * root /usr/bin/true\n");
    write_file("/usr/kest/etc/manutil.conf", "obsolete\n");
    set_key("/etc/kestinfo.conf", "codepage", "950");
    set_key("/etc/kestinfo.conf", "codepage_apple", "10000");
    set_key("/etc/kestinfo.conf", "language", "jpn");
    set_key("/etc/kestinfo.conf", "eth0_mtu", "9000");
    // @eaDir folders under the photo share at 0755, which the migration opens to 0777.
    fs::create_directories("/var/services/photo/trip/@eaDir");
    ::chmod("/var/services/photo/trip/@eaDir", 0755);
    std::string kernel = add_image("zImage", 0x45000);
    std::string ramdisk = add_image("rd.bin", 0x38000);
    std::string library = add_image("AllLib.tgz", 0x52000);
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    // records_written merges repeats at the joins: after the backup's P:65 the bar returns to
    // P:60, which is also write_progress's first record and so appears once.
    EXPECT_EQ(records_written({stage_records('A', {0, 10, 100}),
                               stage_records('P', {0, 10, 20, 30, 35, 40, 45, 50, 55, 60, 65, 60}),
                               write_progress({0x45000, 0x38000, 0x52000}), stage_records('P', {100}),
                               stage_records('C', {0, 100}), stage_records('R', {0, 0})}),
              run.records);
    EXPECT_EQ((std::vector<std::string>{"Start of the update...", "Upgrade from version 2.3.0.700 to version 2.3.0.800",
                                        kCompleted}),
              run.log);
    // No message file was left and nothing went to standard output.
    EXPECT_FALSE(run.message);
    EXPECT_TRUE(run.out.empty());
    for (const char *text : {"Start of the updater...", "This is not lumo, gszDevMtdPartition=[/dev/mtd7]",
                             "number of partitions = [8]", "[zImage]  0xFFEA0000  0x00060000  0x00041234",
                             "Turn on the reinstall library flag...!!", kCompleted,
                             "szCmd=[/bin/rm -rf /volume1/upd@te/b@ckup]"})
        EXPECT_TRUE(run.logged(text)) << text;
    EXPECT_FALSE(run.logged("Failed to accomplish"));

    // The flash: the three images, their FIS entries, nothing else changed.
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    EXPECT_TRUE(device(2) == padded(ramdisk, partition("rd.gz").size));
    EXPECT_TRUE(device(3) == padded(library, partition("AllLib.tgz").size));
    // mtd0, mtd4, mtd5 and mtd6 are byte for byte as before the run.
    for (int kept : {0, 4, 5, 6}) EXPECT_TRUE(device(kept) == before_.at(kept)) << "/dev/mtd" << kept;
    EXPECT_TRUE(device(7) == fis_with({{"zImage", written("zImage", 0x45000)},
                                       {"rd.gz", written("rd.gz", 0x38000)},
                                       {"AllLib.tgz", written("AllLib.tgz", 0x52000)}}));
    // Only the three written partitions were erased, in table order.
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2", "mtd3"}), carried_out("erase"));
    expect_sound();

    // The configuration.
    EXPECT_TRUE(rewritten_home());
    // Service accounts of the mail package were added.
    EXPECT_EQ(1u, lines_with("/etc/group", "postfix:x:125:postfix").size());
    EXPECT_EQ(1u, lines_with("/etc/passwd", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin").size());
    // Codepage 950 becomes cht, codepage_mediaservice enu is added, codepage_apple goes, jpn
    // becomes def, and the 9000 MTU survives the update.
    EXPECT_EQ("cht", key("/etc/kestinfo.conf", "codepage"));
    EXPECT_EQ("enu", key("/etc/kestinfo.conf", "codepage_mediaservice"));
    EXPECT_EQ("<absent>", key("/etc/kestinfo.conf", "codepage_apple"));
    EXPECT_EQ("def", key("/etc/kestinfo.conf", "language"));
    EXPECT_EQ("9000", key("/etc/kestinfo.conf", "eth0_mtu"));
    // The vacuumdb line is dropped, the other stays.
    EXPECT_EQ("5 2 * * * root /usr/bin/true\n", read_file("/etc/crontab"));
    EXPECT_FALSE(file_exists("/usr/kest/etc/manutil.conf"));
    struct stat status {};
    ASSERT_EQ(0, ::stat("/var/services/photo/trip/@eaDir", &status));
    EXPECT_EQ(0777u, status.st_mode & 07777);

    // The end of the run.
    EXPECT_EQ("system archive", read_file("/volume1/KestUpgrade.tar.gz"));
    // hda1.tgz was moved out of the package onto the volume as KestUpgrade.tar.gz.
    EXPECT_FALSE(file_exists(std::string(kPackage) + "/hda1.tgz"));
    // The shutdown marker is written at the root only on success.
    EXPECT_TRUE(file_exists("/.NormalShutdown"));
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    // The buffer was taken, call 401 made, then the buffer released.
    EXPECT_EQ((std::vector<std::string>{"405 1", "401", "405 0"}), kernel_calls());
}

// Build 100 lays out what its own migration steps need: accounts without kestuser.conf, a USB
// backup, rsync files and files later builds no longer have.
TEST_F(RunSequenceTest, UpdateFromBuild100MigratesTheAccountsAndTheUsbBackup) {
    Appliance appliance;
    appliance.build = "100";
    appliance.uptime = "120";
    standard(appliance);
    // An appliance of the oldest builds: no /etc/kestuser.conf, an account
    // "ftp" its administrator made, the single USB backup with its schedule.
    const std::string none(32, 'X');
    write_file("/etc/passwd",
               "root:x:0:0:root:/root:/bin/sh\n"
               "admin:x:1024:100:System default user:/volume1/homes/admin:/bin/sh\n"
               "guest:x:1025:100:Guest:/nonexist:/bin/false\n"
               "alice:x:1026:100:Alice:/volume1/homes/alice:/sbin/nologin\n"
               "ftp:x:1030:100:Files:/volume1/homes/ftp:/bin/sh\n");
    write_file("/etc/shadow",
               "root:*:12000:0:99999:7:::\n"
               "admin:$1$aDmInSaL$0123456789abcdefghijkl:12000:0:99999:7:::\n"
               "guest:*:12000:0:99999:7:::\n"
               "alice:$1$aLiCeSaL$0123456789abcdefghijkl:12000:0:99999:7:::\n"
               "ftp:$1$fTpSaLt1$0123456789abcdefghijkl:12000:0:99999:7:::\n");
    // The 32 X characters fill the hash fields of admin, guest and the user; only ftp carries two
    // hashes, which the copy must take along.
    write_file("/usr/kest/etc/private/smbpasswd",
               "admin:1024:" + none + ":" + none + ":[U          ]:LCT-00000000:\n" +
                   "guest:1025:" + none + ":" + none + ":[U          ]:LCT-00000000:\n" +
                   "alice:1026:" + none + ":" + none + ":[U          ]:LCT-00000000:\n" +
                   "ftp:1030:0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U          ]:"
                   "LCT-00000000:\n");
    // smmsp has only nobody before the run.
    write_file("/etc/group", "root:x:0:\nsmmsp:x:25:nobody\nusers:x:100:\n");
    write_file("/etc/group_desc", "users:All users\n");
    write_file("/usr/kest/etc/smb.conf",
               "[global]\n\tworkgroup = WORKGROUP\n"
               "[public]\n\tpath = /volume1/public\n\twrite list = @users\n"
               "[photo]\n\tpath = /volume1/photo\n\tread list = alice\n");
    // The address the user's kestuser.conf line takes.
    write_file("/etc/mail", "alice=\"alice@example.com\"\n");
    set_key("/etc.defaults/kestinfo.conf", "maxshares", "256");
    set_key("/etc/kestinfo.conf", "download_enabled", "yes");
    set_key("/etc/kestinfo.conf", "codepage", "437");
    // The stamp last_bkp_time is derived from, its year, month, day, hour and minute.
    set_key("/etc/kestinfo.conf", "usbbkpid", "20070315143000-1");
    set_key("/etc/kestinfo.conf", "usbbkpresult", "Succeeded");
    write_file("/etc/crontab", "30\t2\t*\t*\t1,3\troot\t/usr/kest/bin/kestusbbkp\n"
                               "0 1 * * * root /usr/bin/vacuumdb -a\n");
    write_file("/etc/rsyncd.conf", "lock file = /var/run/rsyncd.lock\n");
    write_file("/etc/rsyncd.secrets", "admin:tb|abcde\n");
    write_file("/usr/kest/etc/rc.atalk", "obsolete\n");
    write_file("/etc/profile", "obsolete\n");
    ASSERT_FALSE(file_exists("/etc/kestuser.conf"));
    add_image("zImage", 0x45000);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status) << run.syslog;
    EXPECT_EQ("R:0", run.final_record());
    EXPECT_FALSE(run.logged("Failed to add ftp user/group"));
    // Service accounts: the administrator's ftp copied, anonymous and the
    // mail package added, admin in smmsp, homes below the homes folder.
    EXPECT_EQ(1u, lines_with("/etc/passwd", "ftp1:x:").size());
    // The administrator's account named ftp survives as ftp1 with its shadow hash, and its two
    // smbpasswd hashes now appear on two lines.
    EXPECT_EQ(1u, lines_with("/etc/shadow", "ftp1:$1$fTpSaLt1$0123456789abcdefghijkl:").size());
    EXPECT_EQ(2u, lines_with("/usr/kest/etc/private/smbpasswd",
                             ":0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:")
                      .size());
    // The name ftp now belongs to the group of gid 21, beside the anonymous account with that uid
    // and gid.
    EXPECT_EQ(1u, lines_with("/etc/group", "ftp:x:21:nobody,ftp,nobody").size());
    EXPECT_EQ(1u, lines_with("/etc/passwd", "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin").size());
    EXPECT_EQ(1u, lines_with("/etc/group", "postfix:x:125:postfix").size());
    // admin joins smmsp in front of nobody.
    EXPECT_EQ(1u, lines_with("/etc/group", "smmsp:x:25:admin,nobody").size());
    EXPECT_EQ(1u, lines_with("/etc/passwd", "alice:x:1026:100:Alice:/var/services/homes/alice:/sbin/nologin").size());
    // kestuser.conf is created: the user with the address from /etc/mail, then ftp and ftp1
    // without one.
    EXPECT_EQ("alice:11:alice@example.com\nftp:11:\nftp1:11:\n", read_file("/etc/kestuser.conf"));
    expect_account_files_valid();
    // The USB backup became a local set with its schedule.
    EXPECT_EQ(1u, lines_with("/etc/kestlocalbkp.conf", "[MyBackupSet]").size());
    // The USB backup becomes MyBackupSet with both shares of smb.conf; usbbkpid goes and its stamp
    // becomes the last backup time.
    EXPECT_EQ(1u, lines_with("/etc/kestlocalbkp.conf", "bkp_shares=\"photo,public\"").size());
    EXPECT_EQ(1u, lines_with("/etc/kestlocalbkp.conf", "last_bkp_time=\"2007/03/15 14:30\"").size());
    EXPECT_EQ("<absent>", key("/etc/kestinfo.conf", "usbbkpid"));
    // The five tab-separated schedule fields stay and kestusbbkp becomes kestlocalbkp for the new
    // set; the vacuumdb line goes.
    EXPECT_EQ("30\t2\t*\t*\t1,3\troot\t/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"\n", read_file("/etc/crontab"));
    // The rsync steps and the removals of the oldest builds ran too.
    EXPECT_EQ(1u, lines_with("/etc/rsyncd.conf", "use chroot = no").size());
    // The secrets line keeps its name and the field before the bar; the part after the bar is
    // rewritten.
    EXPECT_EQ("admin:tb|YWJjZGUA\n", read_file("/etc/rsyncd.secrets"));
    EXPECT_FALSE(file_exists("/usr/kest/etc/rc.atalk"));
    EXPECT_FALSE(file_exists("/etc/profile"));
}

// ---- Command line -----------------------------------------------------------

TEST_F(RunSequenceTest, HelpPrintsTheUsageAndEndsAtOnce) {
    standard();

    UpdaterOutcome run = ApplianceSetup::run({"-h"});

    // -h ends with status 0 after the first record, before any kernel call or flash step.
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(stage_records('A', {0}), run.records);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Four lines; the first is not compared, the other three must match word for word.
    ASSERT_EQ(4u, lines.size()) << run.out;
    EXPECT_EQ((std::vector<std::string>{"updater [-h][-g][-v vol]", " -g: for group update",
                                        " -v: specify an avaible volume for upgrade task."}),
              std::vector<std::string>(lines.begin() + 1, lines.end()));
    // Only the opening line reached the update log.
    EXPECT_EQ(std::vector<std::string>{"Start of the update..."}, run.log);
    EXPECT_TRUE(kernel_calls().empty());
    expect_flash_untouched();
}

TEST_F(RunSequenceTest, SimulatedUpdaterRefusesToRunOutsideTheSandbox) {
    // As a host outside the sandbox shows itself: no sandbox root.
    standard();
    std::string path = install_updater(kPackage);
    // KEST_SANDBOX_ROOT set to an empty value: the updater refuses with 125 before writing any
    // record, log or syslog line.
    UpdaterOutcome run = run_updater({path, {path}, {"KEST_SANDBOX_ROOT="}});

    EXPECT_EQ(125, run.status);
    EXPECT_NE(std::string::npos, run.err.find("runs only inside the appliance sandbox")) << run.err;
    EXPECT_TRUE(run.records.empty());
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(run.syslog.empty()) << run.syslog;
    EXPECT_FALSE(file_exists("/var/log/kestupdate.log"));
    expect_flash_untouched();
}

// Run by hand, --help lists every option and every exit code.
TEST_F(RunSequenceTest, LongHelpListsEveryOptionAndExitCode) {
    standard();

    UpdaterOutcome run = ApplianceSetup::run({"--help"});

    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(stage_records('A', {0}), run.records);
    // The text starts with the title and the short usage.
    EXPECT_EQ(0u, run.out.find("kest firmware updater\nupdater [-h][-g][-v vol]\n -g: for group update\n"))
        << run.out;
    for (const char *option : {"\n  -h ", "\n  --help ", "\n  -g ", "\n  -v VOLUME "})
        EXPECT_NE(std::string::npos, run.out.find(option)) << option << " in\n" << run.out;
    // Each code must open a line of the list, e.g. 1 is searched as a newline, four spaces, 1 and
    // two spaces, and 255 as a newline, two spaces, 255 and two spaces.
    for (int code : {0, 255, 1, 2, 3, 6, 7, 8, 9, 10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}) {
        char line[16];
        std::snprintf(line, sizeof line, "\n  %3d  ", code);
        EXPECT_NE(std::string::npos, run.out.find(line)) << "exit code " << code << " in\n" << run.out;
    }
    EXPECT_TRUE(kernel_calls().empty());
    expect_flash_untouched();
}

TEST_F(RunSequenceTest, BadOptionsEndWithMinusOneAndTheParsersQuestionMark) {
    standard();
    const struct {
        const char *option;
        const char *told;   // on standard error, for whoever typed it
    } cases[] = {{"-x", "updater: unknown option -x\n"},
                 {"-v", "updater: option -v needs a volume\n"},
                 {"--force", "updater: unknown option --force\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        UpdaterOutcome run = ApplianceSetup::run({c.option});

        // An exit with -1 shows as 255; the log gets the parser's question mark and standard error
        // names the problem and points to --help.
        EXPECT_EQ(255, run.status);
        EXPECT_EQ(stage_records('A', {0}), run.records);
        EXPECT_TRUE(run.logged("updater: invalid option [?]\n"));
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(0u, run.err.find(c.told)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("updater --help")) << run.err;
    }
    EXPECT_TRUE(kernel_calls().empty());
    expect_flash_untouched();
}

TEST_F(RunSequenceTest, StartedFromTheSearchPathItUsesTheVolumesUpdateFolder) {
    ASSERT_NO_FATAL_FAILURE(install({}));
    write_file("/sim/kernel/flash_type", "fis\n");
    ASSERT_NO_FATAL_FAILURE(build(standard_flash()));
    const std::string package = "/volume2/upd@te";
    ASSERT_NO_FATAL_FAILURE(ApplianceSetup::package(package));
    std::string kernel = sim::pattern_bytes("new zImage", 0x30000);
    write_file(package + "/zImage", kernel);
    write_file(package + "/hda1.tgz", "system archive");
    install_updater(package);

    // Started by name through PATH, argv[0] has no folder, so -v /volume2 picks /volume2/upd@te;
    // exec keeps the updater's own exit status.
    UpdaterOutcome run = run_updater(
        {"/bin/sh", {"sh", "-c", "exec updater -v /volume2"}, {"PATH=" + package + ":/usr/bin:/bin"}});

    EXPECT_EQ(0, run.status) << run.syslog;
    EXPECT_EQ("R:0", run.final_record());
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    EXPECT_EQ("system archive", read_file("/volume2/KestUpgrade.tar.gz"));
    // The backup removal and the archive follow the chosen volume.
    EXPECT_TRUE(run.logged("szCmd=[/bin/rm -rf /volume2/upd@te/b@ckup]"));
    EXPECT_FALSE(fs::exists(package + "/b@ckup"));
}

TEST_F(RunSequenceTest, AProgramAtTheTopOfTheTreeHasNoPackageFolder) {
    standard();
    std::string path = install_updater(kPackage);

    // argv[0] /updater leaves no package folder: chdir fails with errno 2 and the run ends with 3
    // after the first record.
    UpdaterOutcome run = run_updater({path, {"/updater"}});

    EXPECT_EQ(3, run.status);
    EXPECT_EQ(stage_records('A', {0, -3}), run.records);
    EXPECT_TRUE(run.logged("fail to chdir, errno = 2"));
    EXPECT_EQ((std::vector<std::string>{"Start of the update...", "Failed to accomplish the update! (errno = 3)"}),
              run.log);
    // The release of the kernel buffer is made all the same.
    EXPECT_EQ(std::vector<std::string>{"405 0"}, kernel_calls());
    expect_flash_untouched();
}

TEST_F(RunSequenceTest, AStartingFolderThatCannotBeReadEndsTheRunWithCodeOne) {
    standard();
    std::string path = install_updater(kPackage);
    // A starting folder without read permission: opening the current directory fails with errno 13
    // and the run ends with 1, before any kernel call.
    const std::string start = own_dir() + "/closed";
    fs::create_directories(start);
    ::chmod(start.c_str(), 0311);

    UpdaterOutcome run = run_updater({path, {path}, {}, start, true});

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(stage_records('A', {0, -1}), run.records);
    EXPECT_TRUE(run.logged("fail to open current directory. errno=13"));
    EXPECT_EQ((std::vector<std::string>{"Start of the update...", "Failed to accomplish the update! (errno = 1)"}),
              run.log);
    EXPECT_TRUE(kernel_calls().empty());
    expect_flash_untouched();
}

// ---- Group update -----------------------------------------------------------

TEST_F(RunSequenceTest, GroupUpdateSkipsAnalysisAndBackupAndNeverRollsBack) {
    // No package() call, so there is no version record; -g skips the analysis and the backup.
    ASSERT_NO_FATAL_FAILURE(install({}));
    write_file("/sim/kernel/flash_type", "fis\n");
    ASSERT_NO_FATAL_FAILURE(build(standard_flash()));
    // No version record at all: the analysis does not run.
    std::string kernel = add_image("zImage", 0x30000);
    std::string ramdisk = add_image("rd.bin", 0x20000);
    // mtd2's erase fails with errno 5 on each attempt made here.
    sim::inject_failure("/", 2, "erase", 5);

    UpdaterOutcome run = ApplianceSetup::run({"-g"});

    EXPECT_EQ(20, run.status);
    std::vector<std::string> expected =
        records_written({stage_records('A', {0, 10}), stage_records('P', {0, 10, 20, 60})});
    // Only the prefix up to P:60 is compared exactly, then the last record.
    ASSERT_GE(run.records.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(run.records.begin(), run.records.begin() + expected.size()));
    EXPECT_EQ("P:-20", run.final_record());
    EXPECT_TRUE(run.logged("fail to patch new binaries!!"));
    // A group update makes no backup: nothing is rolled back and no folder is made.
    EXPECT_FALSE(run.logged("UPDTRollBack"));
    EXPECT_FALSE(run.logged("/bin/mkdir"));
    EXPECT_EQ((std::vector<std::string>{"Start of the update...", "Failed to accomplish the update! (errno = 20)"}),
              run.log);
    // The kernel stays written, the ramdisk failed three times, nothing was put back.
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    // The ramdisk's erase never succeeded, so only mtd1 shows an erase.
    EXPECT_EQ((std::vector<std::string>{"mtd1"}), carried_out("erase"));
    EXPECT_EQ(3u, lines_with(sim::flash_state_path("/", "requests.log"), "mtd2 erase errno 5").size());
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    EXPECT_EQ((std::vector<std::string>{"405 1", "401", "405 0"}), kernel_calls());
}

// ---- Readiness --------------------------------------------------------------

struct ReadinessCase {
    // One readiness case: the appliance's build, kernel buffer answer and uptime, and the status,
    // last record, message file, kernel calls and log texts expected.
    const char *name;
    std::string build, mtd_buffer, uptime;
    int status;
    std::string final_record;
    std::optional<std::string> message;
    std::vector<std::string> kernel_calls;
    std::vector<std::string> logged;
};

TEST_F(RunSequenceTest, ReadinessRules) {
    // errno 38 from the buffer is tolerated and the update completes; errno 12 ends it with 23
    // after the release call; build 350 at uptime 301 ends with 24 before any kernel call.
    const ReadinessCase cases[] = {
        {"kernel call missing: tolerated", "700", "errno 38", "9999", 0, "R:0", std::nullopt,
         {"405 1", "401", "405 0"},
         {"fail to malloc mtd driver buffer, error = 38", "fail to free mtd driver buffer, error = 38", kCompleted}},
        {"buffer refused", "700", "errno 12", "120", 23, "A:-23",
         "extramsg=\"Please reboot the system and upgrade immediately.\"\n", {"405 1", "405 0"},
         {"fail to malloc mtd driver buffer, error = 12", "fail to free mtd driver buffer, error = 12"}},
        {"old build up too long", "350", "ok", "301", 24, "A:-24",
         "extramsg=\"To perform upgrade task, you have to REBOOT your Vaultor first.\"\n", {}, {}},
    };
    for (const ReadinessCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the root and the outside places are reset before each.
        reset_appliance_root();
        remove_outside();
        Appliance appliance;
        appliance.build = c.build;
        appliance.mtd_buffer = c.mtd_buffer;
        appliance.uptime = c.uptime;
        standard(appliance);
        add_image("zImage", 0x30000);

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.final_record, run.final_record());
        EXPECT_EQ(c.message, run.message);
        EXPECT_EQ(c.kernel_calls, kernel_calls());
        for (const std::string &text : c.logged) EXPECT_TRUE(run.logged(text)) << text;
        if (c.status != 0) {
            // Every refused run ends its update log with its status and leaves the flash
            // untouched.
            EXPECT_EQ("Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")", run.log.back());
            expect_flash_untouched();
        }
    }
}

// ---- Flash stage failures ---------------------------------------------------

TEST_F(RunSequenceTest, FailedWriteRollsTheFlashBack) {
    standard();
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    // The ramdisk's three attempts fail: the rollback puts back the kernel
    // and finds the ramdisk as it was.
    sim::inject_failure("/", 2, "erase", 5, {1, 2, 3});

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(20, run.status);
    EXPECT_EQ("P:-20", run.final_record());
    EXPECT_TRUE(run.logged("fail to patch new binaries!!"));
    EXPECT_FALSE(run.logged("UPDTRollBack() fail"));
    // mtd1 erased twice, for the write and by the rollback; mtd2's three attempts all failed, so
    // it was never erased.
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd1"}), carried_out("erase"));
    expect_as_before();
    expect_sound();
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    // No shutdown marker after a failed run.
    EXPECT_FALSE(file_exists("/.NormalShutdown"));
    EXPECT_EQ("Failed to accomplish the update! (errno = 20)", run.log.back());
}

TEST_F(RunSequenceTest, RollbackThatCannotRestoreEverythingEndsWith25AndTheNextRunPutsTheFlashBack) {
    standard();
    std::string kernel = add_image("zImage", 0x45000);
    std::string ramdisk = add_image("rd.bin", 0x38000);
    // The ramdisk can never be erased; the kernel once, for the write only.
    sim::inject_failure("/", 2, "erase", 5);
    // mtd1 fails from its second attempt to its fourth, so the write's erase works and the
    // rollback's erases fail.
    sim::inject_failure("/", 1, "erase", 5, {2, 3, 4});

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(25, run.status);
    EXPECT_EQ("P:-25", run.final_record());
    ASSERT_TRUE(run.message);
    EXPECT_EQ(0u, run.message->find("extramsg=\"The update failed and the flash could not be restored"))
        << *run.message;
    EXPECT_TRUE(run.logged("): [zImage] could not be restored"));
    EXPECT_TRUE(run.logged("UPDTRollBack() fail"));
    EXPECT_EQ("Failed to accomplish the update! (errno = 25)", run.log.back());
    // The new kernel stays on mtd1.
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    // What the next run restores from stays.
    EXPECT_TRUE(file_exists(std::string(kPackage) + "/b@ckup/mtd_zImage"));
    EXPECT_TRUE(file_exists(std::string(kPackage) + "/b@ckup/journal"));

    // The next run, with a flash that answers again, puts the old flash back
    // first and then updates it.
    write_file("/sim/flash/faults", "");
    // With the faults file emptied the flash answers again; the rerun restores from the kept
    // journal and copies, then updates.
    run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.logged("an earlier update was interrupted"));
    EXPECT_TRUE(run.logged("the flash is back as it was before the interrupted update"));
    expect_updated(kernel, ramdisk);
}

TEST_F(RunSequenceTest, TerminationRequestDuringTheWriteStopsTheRunAndRollsBack) {
    standard();
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    UpdaterStart start{install_updater(kPackage), {}};
    start.argv = {start.program};
    bool sent = false;
    start.on_record = [&](pid_t pid, const std::string &record) {
        // Once the write has begun.
        if (!sent && record.rfind("P:6", 0) == 0 && record != "P:60" && record != "P:65") {
            sent = true;
            ::kill(pid, SIGTERM);
        }
    };

    UpdaterOutcome run = run_updater(start);

    ASSERT_TRUE(sent);
    // SIGTERM stops the run: it rolls back and ends with 20 like a failed write.
    EXPECT_EQ(20, run.status);
    EXPECT_EQ("P:-20", run.final_record());
    EXPECT_TRUE(run.logged("interrupted by signal 15 (Terminated), the update stops"));
    EXPECT_TRUE(run.logged("fail to patch new binaries!!"));
    EXPECT_FALSE(run.logged("UPDTRollBack() fail"));
    expect_as_before();
    expect_sound();
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
}

TEST_F(RunSequenceTest, UpdateKilledDuringTheWriteIsResolvedByTheNextRun) {
    standard();
    std::string kernel = add_image("zImage", 0x45000);
    std::string ramdisk = add_image("rd.bin", 0x38000);
    // SIGKILL at P:75 leaves the journal; the next run finds it, puts the old flash back and
    // completes the update.
    UpdaterOutcome killed = run_killed_at("P:75");
    ASSERT_EQ(-1, killed.status) << "killed before its end";
    EXPECT_TRUE(file_exists(std::string(kPackage) + "/b@ckup/journal"));

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(run.logged("an earlier update was interrupted"));
    expect_updated(kernel, ramdisk);
}

// Records in the backup folder that this appliance did not write are never
// acted on, whatever they claim: no restore, no shortcut, nothing removed.
TEST_F(RunSequenceTest, AForgedJournalIsNeverActedOn) {
    const std::string forged_copy = "someone else's boot loader";
    // A backup line for the boot loader partition, with a forged copy beside it, that a believed
    // journal would restore.
    const std::string backups = "backup 0x00000000 0x00040000 0x00040000 0x40000 " + std::string(64, 'a') +
                                " RedBoot\n";
    const std::pair<std::string, std::string> journals[] = {
        {"an interrupted update", "kest-update-journal 1\n" + backups + "flash\n"},
        {"a written update", "kest-update-journal 1\n" + backups + "flash\nwritten\n"},
        {"a journal of this format with made-up MACs",
         "kest-update-journal 2 " + std::string(32, '0') + " " + std::string(64, '1') + "\nflash " +
             std::string(64, '2') + "\n"},
    };
    for (const auto &[name, journal] : journals) {
        SCOPED_TRACE(name);
        standard();
        add_image("zImage", 0x45000);
        const std::string folder = std::string(kPackage) + "/b@ckup";
        fs::create_directories(folder);
        // Owner-only permissions on the folder, as in the plant cases that run through to status
        // 0.
        fs::permissions(folder, fs::perms::owner_all);
        write_file(folder + "/journal", journal);
        write_file(folder + "/mtd_RedBoot", forged_copy);

        UpdaterOutcome run = ApplianceSetup::run();

        // Each journal is refused with 26, nothing is erased and the journal is left unchanged.
        EXPECT_EQ(26, run.status);
        EXPECT_EQ("A:-26", run.final_record());
        ASSERT_TRUE(run.message);
        EXPECT_NE(std::string::npos, run.message->find("do not come from this Vaultor")) << *run.message;
        EXPECT_TRUE(run.logged("is not acted on"));
        expect_as_before();
        EXPECT_TRUE(carried_out("erase").empty());
        EXPECT_EQ(journal, read_file(folder + "/journal"));
        fs::remove_all(folder);
    }
}

// A journal this appliance did write, kept from an earlier update and put
// back later, would "restore" old firmware: only the journal of the update
// under way is believed.
TEST_F(RunSequenceTest, AnEarlierJournalOfThisApplianceIsNotBelievedAgain) {
    standard();
    std::string kernel = add_image("zImage", 0x45000);
    std::string ramdisk = add_image("rd.bin", 0x38000);
    ASSERT_EQ(-1, run_killed_at("P:75").status) << "killed before its end";
    const std::string folder = std::string(kPackage) + "/b@ckup";
    // The backup folder of the killed run, kept in the test's own folder before the next run
    // completes and removes the original.
    fs::copy(folder, "/tmp/test.own/kept", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_EQ(0, ApplianceSetup::run().status);
    expect_updated(kernel, ramdisk);
    const std::string updated_kernel = device(1);

    // Put back after the update: written by this appliance but not the journal of its last update,
    // so it is refused with 26 and the new kernel stays.
    fs::copy("/tmp/test.own/kept", folder, fs::copy_options::recursive);
    fs::permissions(folder, fs::perms::owner_all);
    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(26, run.status);
    EXPECT_TRUE(run.logged("is not the one of this appliance's last update"));
    EXPECT_TRUE(device(1) == updated_kernel);
    EXPECT_TRUE(fs::exists(folder + "/journal"));
}

// The backup folder and its files are the updater's own: a link planted in
// the package directory is never followed, and nothing outside the folder is
// written through it.
TEST_F(RunSequenceTest, LinksPlantedForTheBackupAreNeverFollowed) {
    const std::string folder = std::string(kPackage) + "/b@ckup";
    struct Plant {
        std::string name;
        std::function<void()> apply;
        int status;
    };
    // A link as the backup folder, or a folder owned by uid 1026, ends the run with 15; a link
    // inside the folder is not followed and the run completes.
    const Plant plants[] = {
        {"the folder a link", [&] { fs::create_directory_symlink("/etc/victim", folder); }, 15},
        {"the folder another user's",
         [&] {
             fs::create_directories(folder);
             ASSERT_EQ(0, ::chown(folder.c_str(), 1026, 100));
         },
         15},
        {"the journal a link",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
             fs::create_symlink("/etc/victim/file", folder + "/journal");
         },
         0},
        {"a copy a link",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
             fs::create_symlink("/etc/victim/file", folder + "/mtd_FIS Directory");
         },
         0},
    };
    for (const Plant &plant : plants) {
        SCOPED_TRACE(plant.name);
        standard();
        std::string kernel = add_image("zImage", 0x45000);
        fs::create_directories("/etc/victim");
        write_file("/etc/victim/file", "keep me");
        plant.apply();

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(plant.status, run.status);
        EXPECT_EQ("keep me", read_file("/etc/victim/file"));
        // /etc/victim still holds only its one file: nothing was written or created through the
        // link.
        EXPECT_EQ((std::vector<std::string>{"file"}), [] {
            std::vector<std::string> names;
            for (const auto &entry : fs::directory_iterator("/etc/victim")) names.push_back(entry.path().filename());
            return names;
        }());
        if (plant.status == 0) {
            EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
            // On success the backup folder is gone.
            EXPECT_FALSE(fs::exists(folder));
        } else {
            expect_as_before();
            EXPECT_TRUE(run.logged("is not a folder of the updater's own"));
            // The refused folder or link is left where it was.
            EXPECT_TRUE(fs::is_symlink(folder) || fs::is_directory(folder));
        }
        fs::remove_all(folder);
        fs::remove_all("/etc/victim");
    }
}

// An update cut off in its write is put back by the next run whatever the
// package directory holds by then: the journal and the copies are enough.
TEST_F(RunSequenceTest, AnInterruptedUpdateIsPutBackWhenThePackageIsNoLongerUsable) {
    struct Damage {
        std::string name;
        std::function<void()> apply;
    };
    const Damage damages[] = {
        {"an image no longer matches the manifest",
         [] { write_file(std::string(kPackage) + "/rd.bin", std::string(0x38000, 'x')); }},
        {"the version record gone", [] { fs::remove(std::string(kPackage) + "/VERSION"); }},
        {"nothing left but the updater and the backup",
         [] {
             for (const auto &entry : fs::directory_iterator(kPackage)) {
                 const std::string name = entry.path().filename();
                 if (name != "updater" && name != "b@ckup") fs::remove_all(entry.path());
             }
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        standard();
        add_image("zImage", 0x45000);
        add_image("rd.bin", 0x38000);
        std::string manifest;
        // The manifest lists the digests of VERSION and both images as they were before the
        // damage.
        for (const char *name : {"VERSION", "rd.bin", "zImage"}) {
            kest::package::ManifestEntry entry{{}, 0, name};
            std::string error;
            ASSERT_TRUE(kest::package::file_digest(std::string(kPackage) + "/" + name, entry.sha256, entry.size, error));
            manifest += kest::package::manifest_line(entry);
        }
        write_file(std::string(kPackage) + "/MANIFEST", manifest);
        ASSERT_EQ(-1, run_killed_at("P:75").status) << "killed before its end";
        ASSERT_TRUE(file_exists(std::string(kPackage) + "/b@ckup/journal"));
        damage.apply();

        UpdaterOutcome run = ApplianceSetup::run();

        // Whatever the damage, the rerun restores from the backup and ends with 20 instead of
        // updating or refusing outright.
        EXPECT_EQ(20, run.status);
        EXPECT_EQ("P:-20", run.final_record());
        EXPECT_TRUE(run.logged("the interrupted update is put back from its backup"));
        expect_as_before();
        expect_sound();
        EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
        // The package folder is removed so the next case lays it out anew.
        fs::remove_all(kPackage);
    }
}

TEST_F(RunSequenceTest, RequestFailingOnEveryAttemptEndsWith20AndTheOldFlash) {
    standard();
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    // Every erase of mtd1 fails: nothing is written, the rollback finds the flash as before, and
    // no message file is left.
    sim::inject_failure("/", 1, "erase", 5);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(20, run.status);
    EXPECT_EQ("P:-20", run.final_record());
    EXPECT_FALSE(run.message) << *run.message;
    expect_as_before();
    expect_sound();
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
}

// The first run is killed at `record`; returns the erase requests it made.
size_t killed_at(const std::string &record) {
    UpdaterOutcome killed = run_killed_at(record);
    EXPECT_EQ(-1, killed.status) << "killed at " << record;
    EXPECT_TRUE(file_exists(std::string(kPackage) + "/b@ckup/journal"));
    // Flash requests the killed run made, for telling later requests apart.
    return sim::flash_requests("/").size();
}

TEST_F(RunSequenceTest, InterruptDuringTheRecoveryIsHeldAndStopsTheRunWithTheOldFlash) {
    standard();
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    const size_t requests = killed_at("P:75");

    UpdaterStart start{install_updater(kPackage), {}};
    start.argv = {start.program};
    std::thread watcher;
    std::atomic<bool> sent{false};
    start.on_record = [&](pid_t pid, const std::string &record) {
        // A:100 ends the analysis; the watcher starts then and sends SIGINT once the request count
        // passes the killed run's.
        if (record != "A:100") return;
        // Once the recovery has made its first flash request, however long
        // a loaded machine takes to get there (a run that ends first leaves
        // nothing to send to, and the test fails on `sent`).
        watcher = std::thread([pid, requests, &sent] {
            while (sim::flash_requests("/").size() <= requests) {
                // Signal 0 only checks that the updater still runs.
                if (::kill(pid, 0) != 0) return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            sent = ::kill(pid, SIGINT) == 0;
        });
    };
    UpdaterOutcome run = run_updater(start);
    // Joined before the checks so that sent holds its final value.
    if (watcher.joinable()) watcher.join();

    ASSERT_TRUE(sent);
    // The interrupt is held until the recovery has put the old flash back, then ends the run with
    // 20.
    EXPECT_EQ(20, run.status);
    EXPECT_EQ("P:-20", run.final_record());
    EXPECT_TRUE(run.logged("the flash is back as it was before the interrupted update"));
    EXPECT_TRUE(run.logged("interrupted by signal 2 (Interrupt)"));
    expect_as_before();
    expect_sound();
}

TEST_F(RunSequenceTest, ReRunRefusedTheKernelBufferStillPutsTheOldFlashBackFirst) {
    standard();
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    killed_at("P:75");
    // The rerun's buffer request is refused; the recovery still runs first, then the run ends with
    // 23.
    write_file("/sim/kernel/mtd_buffer", "errno 12\n");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(23, run.status);
    EXPECT_TRUE(run.logged("the flash is back as it was before the interrupted update"));
    expect_as_before();
    expect_sound();
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
}

TEST_F(RunSequenceTest, ReRunAfterAKillInTheMigrationFinishesItWithoutWritingTheFlashAgain) {
    standard();
    std::string kernel = add_image("zImage", 0x45000);
    std::string ramdisk = add_image("rd.bin", 0x38000);
    // Killed at C:0, after the write and as the configuration pass starts.
    const size_t requests = killed_at("C:0");
    // What a run killed while rewriting the account files leaves beside them.
    write_file("/etc/passwd.Ab12Cd", "half a file");
    write_file("/etc/shadow.q9Z8y7", "half a file");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("R:0", run.final_record());
    EXPECT_TRUE(run.logged("the flash already holds the new images"));
    // The flash request count is unchanged: the rerun found the new images in place and only
    // finished the migration.
    EXPECT_EQ(requests, sim::flash_requests("/").size()) << "no flash request";
    expect_updated(kernel, ramdisk);
    EXPECT_TRUE(rewritten_home());
    // The rerun removes the half-written files beside the account files.
    EXPECT_FALSE(file_exists("/etc/passwd.Ab12Cd"));
    EXPECT_FALSE(file_exists("/etc/shadow.q9Z8y7"));
}

TEST_F(RunSequenceTest, FlashStageFailuresBeforeTheWriteTouchNothing) {
    struct Case {
        int code;
        const char *cause;
        std::function<void()> arrange;
    };
    // An empty FIS directory ends the run with 18; an AllLib.tgz of 23 blocks ends it with 19
    // after an extra P:10.
    const Case cases[] = {
        {18, "the FIS directory cannot be read", [] { ASSERT_EQ(0, ::truncate("/dev/mtd7", 0)); }},
        {19, "the images need more than the flash",
         [] { write_file(std::string(kPackage) + "/AllLib.tgz", std::string(23 * kBlock, 'x')); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cause);
        reset_appliance_root();
        remove_outside();
        standard();
        add_image("zImage", 0x30000);
        c.arrange();

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(c.code, run.status);
        EXPECT_EQ(records_written({stage_records('A', {0, 10, 100}), stage_records('P', {0}),
                                   c.code == 19 ? stage_records('P', {10}) : std::vector<std::string>{},
                                   stage_records('P', {-c.code})}),
                  run.records);
        // Nothing was written, so nothing is rolled back.
        EXPECT_FALSE(run.logged("UPDTRollBack"));
        EXPECT_EQ((std::vector<std::string>{"405 1", "401", "405 0"}), kernel_calls());
        EXPECT_TRUE(carried_out("erase").empty());
        // mtd7 is left out: the first case empties it itself.
        for (int number = 0; number < 7; ++number) EXPECT_TRUE(device(number) == before_.at(number)) << number;
    }
}

// ---- Migration failure ------------------------------------------------------

TEST_F(RunSequenceTest, FailedConfigurationPassRollsTheFlashBack) {
    standard();
    // A counted removal that cannot be made.
    fs::create_directories("/usr/kest/etc/manutil.conf/inside");
    add_image("zImage", 0x45000);
    add_image("rd.bin", 0x38000);
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(17, run.status);
    // The last three records: P:100 of the write, then the configuration stage starting and
    // failing.
    EXPECT_EQ(records_written({stage_records('P', {100}), stage_records('C', {0, -17})}),
              std::vector<std::string>(run.records.end() - 3, run.records.end()));
    EXPECT_TRUE(run.logged("Failed to update [/usr/kest/etc/manutil.conf], errno=(21)"));
    EXPECT_FALSE(run.logged("UPDTRollBack() fail"));
    EXPECT_EQ("Failed to accomplish the update! (errno = 17)", run.log.back());
    // Both partitions erased twice: once for the update, once to put them back.
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2", "mtd1", "mtd2"}), carried_out("erase"));
    expect_as_before();
    expect_sound();
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    // Migration steps already made stay made; the archive stays in the package.
    EXPECT_TRUE(rewritten_home());
    // The archive stays in the package.
    EXPECT_TRUE(file_exists(std::string(kPackage) + "/hda1.tgz"));
    EXPECT_FALSE(file_exists("/.NormalShutdown"));
}

// ---- Refused packages -------------------------------------------------------

struct RefusalCase {
    int code;
    const char *cause;
    std::function<void()> arrange;  // after a standard appliance and package are laid out
};

// Sets a key in the package's version record.
void package_key(const std::string &name, const std::string &value) {
    set_key(std::string(kPackage) + "/VERSION", name, value);
}

TEST_F(RunSequenceTest, RefusedPackagesEndInTheAnalysis) {
    const RefusalCase cases[] = {
        {6, "installed build number missing",
         [] { ASSERT_GE(KLIBFileRemoveKey("/etc.defaults/VERSION", "buildnumber"), 0); }},
        {7, "package version record missing", [] { fs::remove(std::string(kPackage) + "/VERSION"); }},
        {8, "installed model missing",
         [] { ASSERT_GE(KLIBFileRemoveKey("/etc.defaults/kestinfo.conf", "unique"), 0); }},
        {9, "package model missing",
         [] { ASSERT_GE(KLIBFileRemoveKey((std::string(kPackage) + "/VERSION").c_str(), "unique"), 0); }},
        {10, "same build", [] { package_key("buildnumber", "700"); }},
        {12, "another model", [] { package_key("unique", "pellam_ixp420_1hd"); }},
        {13, "major version 1", [] { set_key("/etc.defaults/VERSION", "majorversion", "1"); }},
        {16, "system partition too small", [] { package_key("extractsize", "3000000"); }},
        {22, "old layout whose file system setting cannot be written",
         [] {
             // Build 250 with /writeable present and kestinfo.conf a directory: the file system
             // setting cannot be written, status 22.
             set_key("/etc.defaults/VERSION", "buildnumber", "250");
             fs::create_directories("/writeable");
             fs::remove("/etc/kestinfo.conf");
             fs::create_directories("/etc/kestinfo.conf");
         }},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.cause);
        reset_appliance_root();
        remove_outside();
        standard();
        add_image("zImage", 0x30000);
        // The arrange lambdas assert; ASSERT_NO_FATAL_FAILURE ends the case when they fail.
        ASSERT_NO_FATAL_FAILURE(c.arrange());

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(c.code, run.status);
        // A:0, A:10, then the negative code as the last record.
        EXPECT_EQ(records_written({stage_records('A', {0, 10, -c.code})}), run.records);
        EXPECT_TRUE(run.logged("fail to analyze, error = " + std::to_string(c.code)));
        EXPECT_EQ("Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")", run.log.back());
        // Only the too-small partition leaves a message file.
        if (c.code == 16)
            EXPECT_EQ(kSystemTooSmall, run.message.value_or("<none>"));
        else
            EXPECT_FALSE(run.message) << *run.message;
        // Stopped before the readiness rules: only the release at the end.
        EXPECT_EQ(std::vector<std::string>{"405 0"}, kernel_calls());
        expect_flash_untouched();
    }
}

// ---- System partition check -------------------------------------------------

struct PartitionCase {
    const char *name;
    bool raid;
    std::optional<uint64_t> md0_kib;   // nothing: the array is not running
    uint32_t disk_sectors;
    int status;
    const char *logged;
};

TEST_F(RunSequenceTest, SystemPartitionCheckOnRaidAndOnASingleDisk) {
    // The package needs 20000 KiB and 10240 KiB more are kept free.
    const PartitionCase cases[] = {
        {"single disk too small", false, std::nullopt, 2 * 30239, 16,
         "System Partition is not sufficient. (30239 < 30240)"},
        {"single disk large enough", false, std::nullopt, 2 * 30240, 0, kCompleted},
        {"array too small", true, 30239, 4000000, 16, "System Partition is not sufficient. (30239 < 30240)"},
        {"array not running", true, std::nullopt, 4000000, 16, "Failed to get RAID info"},
        {"array large enough", true, 30240, 100, 0, kCompleted},
    };
    // 2 * 30239 sectors give 30239 KiB, one short of 30240, and are refused; on RAID md0's size
    // decides and the disk's 100 sectors do not matter.
    for (const PartitionCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_appliance_root();
        remove_outside();
        Appliance appliance;
        appliance.raid = c.raid;
        appliance.system_sectors = c.disk_sectors;
        standard(appliance);
        // Without a size no array is set up, which the check reports as a RAID information
        // failure.
        if (c.md0_kib) {
            sim::MdArray md0;
            md0.array_kib = *c.md0_kib;
            md0.members = {{"hda1", "in_sync", "0"}, {"hdb1", "in_sync", "1"}};
            ASSERT_TRUE(sim::setup_md_array("", md0));
        }
        add_image("zImage", 0x30000);

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(c.status, run.status);
        EXPECT_TRUE(run.logged(c.logged)) << run.syslog;
        if (c.status == 16) {
            EXPECT_EQ("A:-16", run.final_record());
            EXPECT_EQ(kSystemTooSmall, run.message.value_or("<none>"));
            expect_flash_untouched();
        } else {
            EXPECT_EQ("R:0", run.final_record());
            EXPECT_FALSE(run.message);
        }
    }
}

// ---- Without /initrd ----------------------------------------------------------

TEST_F(RunSequenceTest, WithoutInitrdNoBuildStepRunsAndTheMarkerGoesOntoTheSystemPartition) {
    // Each layout resets the root, so the two run apart.
    for (bool raid : {false, true}) {
        SCOPED_TRACE(raid ? "RAID" : "single disk");
        reset_appliance_root();
        remove_outside();
        Appliance appliance;
        appliance.build = "350";  // the uptime rule would apply with "/initrd"
        appliance.uptime = "301";
        appliance.initrd = false;
        appliance.raid = raid;
        standard(appliance);
        if (raid) {
            sim::MdArray md0;
            md0.array_kib = 2000000;
            md0.members = {{"hda1", "in_sync", "0"}, {"hdb1", "in_sync", "1"}};
            ASSERT_TRUE(sim::setup_md_array("", md0));
        }
        set_key("/etc/kestinfo.conf", "codepage", "950");
        std::string kernel = add_image("zImage", 0x30000);

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(0, run.status) << run.syslog;
        EXPECT_EQ("R:0", run.final_record());
        EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
        // Installed build 350 clears the kernel buffer rule; no build-number step runs.
        EXPECT_EQ(std::vector<std::string>{"401"}, kernel_calls());
        // No build-number step ran: the codepage and the home stay as they were.
        EXPECT_EQ("950", key("/etc/kestinfo.conf", "codepage"));
        EXPECT_FALSE(rewritten_home());
        // The system partition is not mounted in the sandbox; the marker goes
        // where it would be.
        EXPECT_TRUE(run.logged(raid ? "cmd=[mount /dev/md0 /tmpRoot]" : "cmd=[mount /dev/hda1 /tmpRoot]"));
        // The marker lands under /tmpRoot, where the system partition would be mounted, not at the
        // root.
        EXPECT_TRUE(file_exists("/tmpRoot/.NormalShutdown"));
        EXPECT_FALSE(file_exists("/.NormalShutdown"));
    }
}

// ---- Bond ---------------------------------------------------------------------

TEST_F(RunSequenceTest, BondedOnlySystemGetsTheEthernetMtuForItsBond) {
    // With eth0 unknown to the kernel, lowering its MTU for the update fails;
    // the user's setting must come through all the same.
    for (bool with_eth0 : {true, false}) {
        SCOPED_TRACE(with_eth0 ? "eth0 enslaved to bond0" : "only bond0 up");
        // TearDown then SetUp gives each case a fresh flash and appliance.
        TearDown();
        SetUp();
        standard();
        sim::NetInterface bond0, eth0;
        bond0.name = "bond0";
        bond0.flags |= IFF_MASTER;
        bond0.speed = 100;
        eth0.name = "eth0";
        eth0.flags |= IFF_SLAVE;
        eth0.speed = 100;
        // eth0's files are removed, so eth0 exists only in the case that sets it up again as
        // bond0's slave.
        fs::remove("/sim/proc/net/dev");
        fs::remove("/sim/net/eth0");
        if (with_eth0) {
            ASSERT_TRUE(sim::setup_net_interface("", eth0));
        }
        ASSERT_TRUE(sim::setup_net_interface("", bond0));
        set_key("/etc/kestinfo.conf", "eth0_mtu", "9000");
        add_image("zImage", 0x30000);

        UpdaterOutcome run = ApplianceSetup::run();

        EXPECT_EQ(0, run.status);
        // The setting of the link, not the 1500 the interface runs at during the update.
        EXPECT_EQ("9000", key("/etc/kestinfo.conf", "bond0_mtu"));
        EXPECT_EQ("9000", key("/etc/kestinfo.conf", "eth0_mtu"));
    }
}

// ---- Lumo edition -------------------------------------------------------------

class LumoRunTest : public RunSequenceTest {
protected:
    void SetUp() override {
        RunSequenceTest::SetUp();
        // Edition 1 is selected before each lumo test.
        UPDTSelectEdition(1);
    }
    void lumo(const Appliance &appliance) {
        ASSERT_NO_FATAL_FAILURE(install(appliance));
        write_file("/sim/kernel/flash_type", "fis\n");
        ASSERT_NO_FATAL_FAILURE(build(lumo_flash()));
        ASSERT_NO_FATAL_FAILURE(package());
    }
    static Appliance lumo_appliance(const std::string &build) {
        Appliance appliance;
        appliance.build = build;
        // Ends in -y, the lumo edition's hardware version.
        appliance.hw_version = "m5x+-y";
        return appliance;
    }
};

TEST_F(LumoRunTest, LumoEditionUpdatesItsSixPartitionsThroughMtd5) {
    lumo(lumo_appliance("700"));
    std::string kernel = add_image("zImage", 0xc0000);
    std::string ramdisk = add_image("rd.bin", 0xa0000);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    // Six partitions with the FIS directory on mtd5; the plan's records end at P:60 without the
    // standard run's 65.
    EXPECT_EQ(
        records_written({stage_records('A', {0, 10, 100}), stage_records('P', {0, 10, 20, 30, 35, 40, 45, 50, 55, 60}),
                         write_progress({0xc0000, 0xa0000}), stage_records('P', {100}), stage_records('C', {0, 100}),
                         stage_records('R', {0, 0})}),
        run.records);
    EXPECT_TRUE(run.logged("This is lumo, gszDevMtdPartition=[/dev/mtd5]"));
    EXPECT_TRUE(run.logged("number of partitions = [6]"));
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    EXPECT_TRUE(device(2) == padded(ramdisk, partition("rd.gz").size));
    for (int kept : {0, 3, 4}) EXPECT_TRUE(device(kept) == before_.at(kept)) << "/dev/mtd" << kept;
    EXPECT_TRUE(device(5) == fis_with({{"zImage", written("zImage", 0xc0000)}, {"rd.gz", written("rd.gz", 0xa0000)}}));
    expect_sound();
}

TEST_F(LumoRunTest, Build284OnTheM5xPlusGetsItsFisDirectoryRepairedFirst) {
    lumo(lumo_appliance("284"));
    // Build 284 left a directory that lists the ramdisk in the wrong place.
    std::string broken = device(5);
    // A wrong rd.gz entry written over the third FIS entry, on the device and in the locked copy,
    // so the audit reports the flash as broken.
    std::string entry = sim::fis_entry_bytes("rd.gz", 0xfff50000, 0xa0000, 0x12345);
    broken.replace(2 * KESTMTD_FIS_ENTRY_SIZE, entry.size(), entry);
    write_file(sim::device_file("/", 5), broken);
    write_file(sim::flash_state_path("/", "mtd5.locked"), broken);
    ASSERT_FALSE(sim::audit_flash("/").empty());
    std::string kernel = add_image("zImage", 0xc0000);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status) << run.syslog;
    EXPECT_EQ("R:0", run.final_record());
    // The built-in directory, then the new kernel's entry.
    EXPECT_TRUE(device(5) == fis_with({{"zImage", written("zImage", 0xc0000)}}));
    EXPECT_TRUE(device(1) == padded(kernel, partition("zImage").size));
    std::vector<std::string> fis_requests;
    for (const std::string &line : sim::flash_requests("/"))
        if (line.rfind("mtd5 ", 0) == 0 && line.find(" info ") == std::string::npos) fis_requests.push_back(line);
    // The first three mtd5 requests other than info are unlock, erase and lock: the directory is
    // repaired before the images are written.
    ASSERT_GE(fis_requests.size(), 3u);
    EXPECT_EQ(0u, fis_requests[0].rfind("mtd5 unlock", 0)) << fis_requests[0];
    EXPECT_EQ(0u, fis_requests[1].rfind("mtd5 erase", 0)) << fis_requests[1];
    EXPECT_EQ(0u, fis_requests[2].rfind("mtd5 lock", 0)) << fis_requests[2];
    // An old build: the uptime rule would apply, but not on this edition;
    // and no kernel buffer.
    EXPECT_EQ(std::vector<std::string>{"401"}, kernel_calls());
    expect_sound();
}

// ---- Disk-on-chip ---------------------------------------------------------------

class MSysRunTest : public MSysTest, public ApplianceSetup {
protected:
    void SetUp() override {
        MSysTest::SetUp();
        remove_outside();
        // Each disk-on-chip test starts with the standard appliance, a chip and the package.
        ASSERT_NO_FATAL_FAILURE(install({}));
        ASSERT_NO_FATAL_FAILURE(build());
        ASSERT_NO_FATAL_FAILURE(package());
    }
    void TearDown() override {
        MSysTest::TearDown();
        remove_outside();
    }

    // Progress of a plan and a backup of the eight partitions.
    static std::vector<std::string> plan_and_backup() {
        // The A and P records up to the end of the backup of the eight partitions.
        return records_written(
            {stage_records('A', {0, 10, 100}), stage_records('P', {0, 10, 20, 30, 35, 40, 45, 50, 55, 60, 65, 60})});
    }
};

TEST_F(MSysRunTest, ImagesThatFitAreWrittenInPlace) {
    // A kernel just under five units and a small ramdisk fit their partitions: a query request, no
    // format.
    std::string kernel = add_image("zImage", 5 * kUnit - 0x123);
    std::string ramdisk = add_image("rd.bin", 0x1a000);
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(records_written({plan_and_backup(), stage_records('P', {70, 75, 100}), stage_records('C', {0, 100}),
                               stage_records('R', {0, 0})}),
              run.records);
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    // dd writes over what the partition held: an image shorter than the old
    // contents leaves their tail.
    EXPECT_TRUE(device(1) == kernel + before_[1].substr(kernel.size()));
    EXPECT_TRUE(device(2) == ramdisk + before_[2].substr(ramdisk.size()));
    for (int untouched : {0, 3, 4, 5, 6, 7}) EXPECT_TRUE(device(untouched) == before_[untouched]) << untouched;
    EXPECT_EQ("system archive", read_file("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    // The configuration pass runs on this path too; the pre-flash fix-ups do not.
    EXPECT_TRUE(rewritten_home());
    EXPECT_EQ("<absent>", key("/etc/kestinfo.conf", "codepage"));
    expect_sound();
}

TEST_F(MSysRunTest, KernelOneUnitTooLargeRedividesTheChip) {
    // One byte over six units needs a new division of the chip: a format and a partition request
    // before the write.
    std::string kernel = add_image("zImage", 6 * kUnit + 1);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(records_written({plan_and_backup(), stage_records('P', {65, 70, 75, 80, 85, 90, 95, 100, 100}),
                               stage_records('C', {0, 100}), stage_records('R', {0, 0})}),
              run.records);
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 ok", "partition 4 7 8 9 1 2 1 1 ok"}),
              sim::msys_requests("/"));
    EXPECT_TRUE(run.logged("NEED RE-PARTITION!!"));
    // The kernel partition reads back as the image padded to 7; partition 3 keeps only its first
    // nine units.
    EXPECT_TRUE(reads(1) == padded(kernel, 7));
    for (int kept : {0, 2, 4, 5, 6, 7}) EXPECT_TRUE(reads(kept) == before_[kept]) << kept;
    EXPECT_TRUE(reads(3) == before_[3].substr(0, 9 * kUnit));
    expect_sound();
}

TEST_F(MSysRunTest, ContentsOf968BlocksFailThePlan) {
    // The chip holds 967 units; the contents kept need some, the new
    // library all the others and one more.
    uint32_t kept = 0;
    // Units the other partitions' contents need, each length rounded up to whole units.
    for (const sim::MSysPartition &p : layout_.partitions)
        if (p.name != "AllLib.tgz") kept += (p.data_length + kUnit - 1) / kUnit;
    // The library takes the rest and one unit more, so the plan needs 968 of 967 units and is
    // refused with 19 before any format.
    add_image("AllLib.tgz", (968 - kept) * kUnit);

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(19, run.status);
    EXPECT_EQ(records_written({stage_records('A', {0, 10, 100}), stage_records('P', {0, 10, -19})}), run.records);
    EXPECT_TRUE(run.logged("the binary size exceeds flash size limit(total = 968 blocks)"));
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    expect_as_before();
}

TEST_F(MSysRunTest, FailedWriteAfterARedivisionPutsTheOldChipBack) {
    add_image("zImage", 6 * kUnit + 1);
    add_image("rd.bin", 0x1a000);
    // rd.bin becomes unreadable after the partition request, so the write fails once the chip is
    // divided anew.
    sim::inject_msys_unreadable_after("/", "partition", std::string(kPackage) + "/rd.bin");
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");

    UpdaterOutcome run = ApplianceSetup::run();

    EXPECT_EQ(20, run.status);
    EXPECT_EQ("P:-20", run.final_record());
    // The second format and partition pair is the rollback dividing the chip as it was.
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 ok", "partition 4 7 8 9 1 2 1 1 ok", "format 967 ok",
                                        "partition 4 6 8 10 1 2 1 1 ok"}),
              sim::msys_requests("/"));
    EXPECT_FALSE(run.logged("UPDTRollBack() fail"));
    expect_as_before();
    expect_sound();
    // On this path the archive goes to the volume after a failure too.
    EXPECT_EQ("system archive", read_file("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(fs::exists(std::string(kPackage) + "/b@ckup"));
    EXPECT_EQ("Failed to accomplish the update! (errno = 20)", run.log.back());
}

}  // namespace
}  // namespace kest::testing
