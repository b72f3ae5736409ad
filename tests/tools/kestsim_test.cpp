// kestsim's library inside the appliance sandbox: the root is "/", and the
// updater is started directly rather than through a nested sandbox.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <kest/account.h>
#include <kest/error.h>
#include <kest/file.h>
#include <kest/mtd.h>
#include <kest/raid.h>

#include "common/appliance.hpp"
#include "sdk/support/mbr.hpp"
#include "tools/kestsim/kestsim_lib.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

namespace ks = kest::kestsim;

// Returns "<missing>" rather than an empty string when the library reports no value (a result of
// zero or less), so an EXPECT_EQ failure shows the key was absent rather than empty; the 256-byte
// buffer is zeroed so a short value stays NUL-terminated.
std::string key_value(const std::string &file, const std::string &key) {
    char value[256] = {};
    if (KLIBFileGetKeyValue(file.c_str(), key.c_str(), value, sizeof value, 0) <= 0) return "<missing>";
    return value;
}

// The FIS directory as the library reads it from a device.
std::vector<std::string> fis_names(const char *device) {
    // Two calls to the library: the first, with a null buffer and length 0, only reports in
    // `bytes` how large the directory is; the second fills a buffer of that size.
    int bytes = 0;
    if (KESTMTDGetPartitionInfo(device, nullptr, 0, &bytes) < 0) return {"<unreadable>"};
    std::string buffer(static_cast<size_t>(bytes), '\0');
    // The return value is the number of entries. A negative count skips the loop and gives an
    // empty list, while a failed size query already returned "<unreadable>".
    int count = KESTMTDGetPartitionInfo(device, buffer.data(), bytes, &bytes);
    std::vector<std::string> names;
    // Entries are fixed-size records of KESTMTD_FIS_ENTRY_SIZE bytes with the name first; c_str()
    // stops at the name's NUL, so entry i's name starts at i times the entry size.
    for (int i = 0; i < count; ++i) names.emplace_back(buffer.c_str() + i * KESTMTD_FIS_ENTRY_SIZE);
    return names;
}

class KestsimTest : public ApplianceTest {
protected:
    // The appliance is always built at "/", the sandbox root. gtest evaluates the streamed message
    // only when the assertion fails, so front() is only called when the list holds a problem.
    static void create(const ks::ApplianceSpec &spec = {}) {
        auto problems = ks::create_appliance("/", spec);
        ASSERT_TRUE(problems.empty()) << problems.front();
    }

    // A stand-in updater: a shell script that plays a run.
    std::string stand_in(const std::string &body) {
        // Each call overwrites the same updater.sh in the test's own directory, so a test that
        // calls this twice runs only the later body.
        std::string path = own_dir() + "/updater.sh";
        // The shebang is added here, so `body` holds only shell commands; the mode set next makes
        // the file executable, and run_updater can then start it directly.
        write_file(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

// The default spec describes a build-700, major-version-2 appliance with FIS flash, one disk and
// eth0. Every value is read back through the library's own readers rather than by parsing the
// files here.
TEST_F(KestsimTest, CreatesTheStandardApplianceTheLibraryCanRead) {
    create();
    EXPECT_EQ("700", key_value("/etc.defaults/VERSION", "buildnumber"));
    EXPECT_EQ("2", key_value("/etc.defaults/VERSION", "majorversion"));
    EXPECT_EQ("kestrel_powerpc_m5x+_1hd", key_value("/etc.defaults/kestinfo.conf", "unique"));
    EXPECT_EQ("no", key_value("/etc.defaults/kestinfo.conf", "supportraid"));
    EXPECT_EQ("yes", key_value("/etc.defaults/kestinfo.conf", "supportMTU"));
    EXPECT_EQ("1500", key_value("/etc/kestinfo.conf", "eth0_mtu"));
    EXPECT_EQ("850", key_value("/etc/kestinfo.conf", "codepage"));
    EXPECT_TRUE(fs::is_directory("/initrd"));
    // Each simulated kernel value is a file holding one line, so every expected value ends in a
    // newline.
    EXPECT_EQ("fis\n", read_file("/sim/kernel/flash_type"));
    EXPECT_EQ("ok\n", read_file("/sim/kernel/mtd_buffer"));
    EXPECT_EQ("120\n", read_file("/sim/kernel/uptime"));
    EXPECT_TRUE(file_exists("/sim/net/eth0"));
    EXPECT_NE(std::string::npos, read_file("/sim/proc/net/dev").find("eth0:"));

    // The flash as the updater's own reader sees it.
    EXPECT_EQ((std::vector<std::string>{"zImage", "rd.gz", "AllLib.tgz", "vendor", "kestcfg", "RedBoot Config",
                                        "RedBoot", "FIS Directory"}),
              fis_names("/dev/mtd7"));
    // A FIS flash is reported as not disk-on-chip (0); the disk-on-chip test below expects 1 from
    // the same call.
    EXPECT_EQ(0, KESTMTDIsMSys());

    // The whole disk image is read, and at least one sector is required, so the MBR checks below
    // never read past the string.
    std::string disk = read_file("/dev/hda");
    ASSERT_GE(disk.size(), mbr::kSectorSize);
    const auto *sector = reinterpret_cast<const unsigned char *>(disk.data());
    ASSERT_TRUE(mbr::has_signature(sector));
    // The first partition starts at sector 63 and has type 0x83, the Linux partition type.
    EXPECT_EQ(63u, mbr::load_entry(sector, 0).start);
    EXPECT_EQ(0x83, mbr::load_entry(sector, 0).type);
}

// Every field set here differs from the default, so each expectation below can only pass if that
// option reached the files it controls.
TEST_F(KestsimTest, CreatesWhatTheOptionsAsk) {
    ks::ApplianceSpec spec;
    spec.edition = ks::Edition::kLumo;
    spec.version.buildnumber = "350";
    spec.uptime = 301;
    spec.initrd = false;
    spec.raid = true;
    spec.mtd_buffer = "errno 38";
    // The first entry fills every field: 9000 shows up as eth0_mtu and 100 as "speed 100". bond0
    // gives only a name, so it takes the defaults, which makes bond0_mtu 1500.
    spec.interfaces = {{"eth0", IFF_UP | IFF_RUNNING, "00:11:32:00:00:01", "", 9000, 100, "half"}, {"bond0"}};
    create(spec);

    EXPECT_EQ("350", key_value("/etc.defaults/VERSION", "buildnumber"));
    EXPECT_EQ("301\n", read_file("/sim/kernel/uptime"));
    EXPECT_FALSE(fs::exists("/initrd"));
    EXPECT_EQ("errno 38\n", read_file("/sim/kernel/mtd_buffer"));
    EXPECT_EQ("9000", key_value("/etc/kestinfo.conf", "eth0_mtu"));
    EXPECT_EQ("1500", key_value("/etc/kestinfo.conf", "bond0_mtu"));
    EXPECT_NE(std::string::npos, read_file("/sim/net/eth0").find("speed 100"));
    EXPECT_TRUE(file_exists("/sim/net/bond0"));
    // The lumo edition: its kernel's hardware version ends in "-y" and its
    // six partitions are listed on mtd5.
    std::string hw = read_file("/sim/proc/sys/kernel/kest_hw_version");
    // The last three characters are the "-y" suffix plus the file's trailing newline.
    EXPECT_EQ("-y\n", hw.substr(hw.size() - 3));
    EXPECT_EQ(6u, fis_names("/dev/mtd5").size());

    EXPECT_EQ("yes", key_value("/etc.defaults/kestinfo.conf", "supportraid"));
    KESTRAIDINFO *info = nullptr;
    // The call returns 1 when md0 is found and hands back an allocated record, which is released
    // after the check.
    ASSERT_EQ(1, KESTRaidInfoGet("/dev/md0", &info));
    // The integer division runs first: 4980087 / 2 is 2490043, dropping the odd half, and 2490043
    // * 1024 gives 2549804032 bytes.
    EXPECT_EQ(uint64_t{4980087} / 2 * 1024, info->cbDevSize);
    KESTRaidInfoFree(info);
}

TEST_F(KestsimTest, KernelCallsCanBeMissing) {
    ks::ApplianceSpec spec;
    // An empty string means the kernel call is absent. The matching file under /sim/kernel is then
    // not written at all, rather than written empty.
    spec.flash_type = "";
    spec.mtd_buffer = "";
    create(spec);
    EXPECT_FALSE(file_exists("/sim/kernel/flash_type"));
    EXPECT_FALSE(file_exists("/sim/kernel/mtd_buffer"));
}

TEST_F(KestsimTest, CreatesADiskOnChipAppliance) {
    ks::ApplianceSpec spec;
    // Giving a chip instead of a flash layout builds a disk-on-chip appliance, so the MSys check
    // flips to 1.
    spec.chip = ks::default_chip();
    create(spec);
    EXPECT_EQ(1, KESTMTDIsMSys());
    ks::Inspection inspection = ks::inspect("/");
    EXPECT_TRUE(inspection.disk_on_chip);
    // An unchanged, freshly built chip appliance must audit clean and show no change, just as the
    // FIS appliance does in the inspect test below.
    EXPECT_TRUE(inspection.audit.empty()) << inspection.audit.front();
    EXPECT_FALSE(inspection.changed());
}

TEST_F(KestsimTest, RefusesABadFlashWithItsReason) {
    ks::ApplianceSpec spec;
    spec.flash = ks::default_flash(ks::Edition::kStandard);
    // Growing zImage by one byte breaks the standard layout. create_appliance refuses it and names
    // the partition in its first problem.
    spec.flash->partitions[0].size += 1;
    auto problems = ks::create_appliance("/", spec);
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(std::string::npos, problems.front().find("zImage")) << problems.front();
}

TEST_F(KestsimTest, RefusesADirectoryThatIsNoApplianceRoot) {
    // A directory that is not the sandbox root is refused with exactly one problem, and nothing is
    // built there.
    auto problems = ks::create_appliance(own_dir(), {});
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("not an appliance root"));
}

TEST_F(KestsimTest, ReadsAFlashDescription) {
    ks::FlashDescription description;
    std::string error;
    // The description is line-based. '#' starts a comment, and each partition line names its
    // device first and its name last, with the name running to the end of the line; the trailing
    // space after "FIS Directory" is trimmed, as the check below shows.
    ASSERT_TRUE(ks::parse_flash_description("# two partitions\n"
                                            "base 0xfff00000\nsize 0x100000\nerasesize 0x10000\n"
                                            "partition mtd1 size 0xe0000 data 0x1234 name zImage\n"
                                            "partition mtd6 size 0x10000 offset 0xfffe0000 unlocked name RedBoot Config\n"
                                            "partition mtd7 size 0x10000 data 0x200 name FIS Directory \n",
                                            description, error))
        << error;
    ASSERT_TRUE(description.flash);
    EXPECT_FALSE(description.chip);
    const sim::FlashLayout &flash = *description.flash;
    EXPECT_EQ(0xfff00000u, flash.base);
    EXPECT_EQ(0x10000u, flash.erase_size);
    ASSERT_EQ(3u, flash.partitions.size());
    EXPECT_EQ("RedBoot Config", flash.partitions[1].name);
    // offset is optional, so value_or reads 0 when it is unset. A partition is locked unless its
    // line says "unlocked".
    EXPECT_EQ(0xfffe0000u, flash.partitions[1].offset.value_or(0));
    EXPECT_FALSE(flash.partitions[1].locked);
    EXPECT_TRUE(flash.partitions[0].locked);
    EXPECT_EQ("FIS Directory", flash.partitions[2].name);

    // The description makes a flash the library reads back.
    ks::ApplianceSpec spec;
    spec.flash = flash;
    // The three partitions now fill the 1 MiB flash exactly: zImage spans 0xfff00000 to
    // 0xfffe0000, RedBoot Config takes the next 0x10000, and FIS Directory from 0xffff0000 reaches
    // the top.
    spec.flash->partitions[2].offset = 0xffff0000;
    create(spec);
    // The directory is on mtd7 because the description gave that device to the FIS Directory
    // partition.
    EXPECT_EQ((std::vector<std::string>{"zImage", "RedBoot Config", "FIS Directory"}), fis_names("/dev/mtd7"));

    // The same description object is reused. A chip description gives a capacity, and each
    // partition gives a count of units instead of a byte size.
    ASSERT_TRUE(ks::parse_flash_description("chip capacity 967\n"
                                            "partition mtd0 units 4 data 0x100 name RedBoot\n"
                                            "partition mtd1 units 8 name zImage\n",
                                            description, error))
        << error;
    ASSERT_TRUE(description.chip);
    EXPECT_EQ(2u, description.chip->partitions.size());
    EXPECT_EQ(8u, description.chip->partitions[1].units);
}

// Each case is matched by a fragment of its message, and some messages carry the line number. The
// mtd8 case shows devices stop at mtd7, and the units case shows chip partitions must start at
// mtd0 and go in order.
TEST_F(KestsimTest, RejectsABadFlashDescription) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"partition mtd8 size 0x10000 name x\n", "line 1: a partition must begin with its device"},
        {"base 0x100\npartition mtd1 size 0x10000\n", "line 2: a partition needs a name"},
        {"partition mtd1 size big name x\n", "[size] needs a number"},
        {"partition mtd1 name zImage\n", "needs [size N]"},
        {"sizes 3\n", "unknown item [sizes]"},
        {"partition mtd1 units 3 name x\n", "listed mtd0 to mtd7 in order"},
        {"chip\npartition mtd0 size 0x10000 name x\n", "not both"},
        {"# nothing\n", "no partition"},
    };
    for (const auto &c : cases) {
        ks::FlashDescription description;
        std::string error;
        // Each case gets a fresh description and error string, so no state carries over from the
        // case before.
        EXPECT_FALSE(ks::parse_flash_description(c.text, description, error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << " gave: " << error;
    }
}

// A default package is build 800 in /volume1/upd@te. The leftover file written first checks that
// the directory is replaced as a whole, not merged with what was there.
TEST_F(KestsimTest, PackageHoldsVersionAndImagesThatFit) {
    create();
    write_file("/volume1/upd@te/stale", "from an earlier package");
    ks::PackageSpec spec;
    // An image with an empty name and a size of 1000 becomes hda1.tgz of exactly 1000 bytes.
    spec.hda1 = ks::PackageImage{"", 1000};
    auto problems = ks::create_package("/", spec);
    ASSERT_TRUE(problems.empty()) << problems.front();

    const std::string dir = "/volume1/upd@te";
    EXPECT_FALSE(file_exists(dir + "/stale"));
    EXPECT_EQ("800", key_value(dir + "/VERSION", "buildnumber"));
    EXPECT_EQ("2", key_value(dir + "/VERSION", "majorversion"));
    EXPECT_EQ("kestrel_powerpc_m5x+_1hd", key_value(dir + "/VERSION", "unique"));
    EXPECT_EQ("20000", key_value(dir + "/VERSION", "extractsize"));
    // Three quarters of each partition: 10, 8 and 6 erase blocks.
    EXPECT_EQ(ks::image_bytes("zImage", "800", 0x78000), read_file(dir + "/zImage"));
    EXPECT_EQ(ks::image_bytes("rd.bin", "800", 0x60000), read_file(dir + "/rd.bin"));
    EXPECT_EQ(ks::image_bytes("AllLib.tgz", "800", 0x48000), read_file(dir + "/AllLib.tgz"));
    EXPECT_EQ(1000u, read_file(dir + "/hda1.tgz").size());
    // RedBoot.msys is absent from this package, which was built for a FIS flash.
    EXPECT_FALSE(file_exists(dir + "/RedBoot.msys"));
    // Recognisable: not what the flash holds.
    EXPECT_NE(read_file("/dev/mtd1").substr(0, 0x100), read_file(dir + "/zImage").substr(0, 0x100));
}

TEST_F(KestsimTest, PackageTakesGivenImagesAndKeys) {
    create();
    write_file(own_dir() + "/kernel", "a kernel image");
    ks::PackageSpec spec;
    spec.dir = "/volume1/other";
    spec.version.unique = "pellam_ixp420_1hd";
    // Clearing extractsize leaves the key out of VERSION entirely, so key_value reports
    // "<missing>".
    spec.version.extractsize.reset();
    // One image comes from a file given by path, and the other is generated at 300 bytes. Only the
    // listed images are written, so rd.bin is absent.
    spec.images = std::vector<ks::PackageImage>{{"zImage", 0, own_dir() + "/kernel"}, {"RedBoot.msys", 300}};
    auto problems = ks::create_package("/", spec);
    ASSERT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ("a kernel image", read_file("/volume1/other/zImage"));
    EXPECT_EQ(300u, read_file("/volume1/other/RedBoot.msys").size());
    EXPECT_FALSE(file_exists("/volume1/other/rd.bin"));
    EXPECT_EQ("pellam_ixp420_1hd", key_value("/volume1/other/VERSION", "unique"));
    EXPECT_EQ("<missing>", key_value("/volume1/other/VERSION", "extractsize"));

    // A refused package (a bad name, a key that is no key) leaves the previous one whole.
    spec.images = std::vector<ks::PackageImage>{{"../escape", 10}};
    EXPECT_FALSE(ks::create_package("/", spec).empty());
    EXPECT_FALSE(file_exists("/volume1/escape"));
    spec.images = std::vector<ks::PackageImage>{{"zImage", 10}};
    write_file(own_dir() + "/not-a-key", "no key here\n");
    // A sign key that is not a key also refuses the package. The checks that follow show both
    // refusals left the earlier package intact, with no temporary "-new" directory left behind.
    spec.sign_key = own_dir() + "/not-a-key";
    EXPECT_FALSE(ks::create_package("/", spec).empty());
    spec.sign_key.clear();
    EXPECT_EQ("a kernel image", read_file("/volume1/other/zImage"));
    EXPECT_EQ(300u, read_file("/volume1/other/RedBoot.msys").size());
    EXPECT_FALSE(file_exists("/volume1/other.kestsim-new"));
    // A package directory that climbs out of /volume1 through ".." is refused.
    spec.dir = "/volume1/../etc";
    EXPECT_FALSE(ks::create_package("/", spec).empty());
}

TEST_F(KestsimTest, InspectFindsNoChangeOnAnUnchangedRoot) {
    create();
    ks::Inspection inspection = ks::inspect("/");
    EXPECT_TRUE(inspection.fis_flash);
    EXPECT_TRUE(inspection.has_snapshot);
    EXPECT_FALSE(inspection.changed());
    EXPECT_TRUE(inspection.audit.empty()) << inspection.audit.front();
    // The standard flash has eight partitions, and each gets one change entry, all "unchanged" on
    // a fresh root.
    ASSERT_EQ(8u, inspection.changes.size());
    for (const ks::PartitionChange &change : inspection.changes) EXPECT_EQ("unchanged", change.what) << change.name;
    ASSERT_EQ(8u, inspection.fis.size());
    EXPECT_EQ("zImage", inspection.fis[0].name);
    EXPECT_EQ(0xffe00000u, inspection.fis[0].base);
    EXPECT_EQ(0x8c3a4u, inspection.fis[0].data_length);
    std::string report = ks::format_inspection(inspection);
    EXPECT_NE(std::string::npos, report.find("Audit:\n  clean\n")) << report;
}

TEST_F(KestsimTest, InspectNamesWhatChanged) {
    create();
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    // zImage gets the package's image; a byte of the locked rd.gz is changed
    // behind the kernel's back.
    std::string image = read_file("/volume1/upd@te/zImage");
    // The 0x78000-byte (491520) image is padded with 0xff up to zImage's 0xa0000 bytes, which is
    // how inspect reports "the rest erased".
    write_file("/dev/mtd1", image + std::string(0xa0000 - image.size(), '\xff'));
    std::string rd = read_file("/dev/mtd2");
    // Inverting one byte at 0x1234 of the locked rd.gz gives exactly one differing byte and makes
    // the audit flag a locked partition as changed.
    rd[0x1234] = static_cast<char>(~rd[0x1234]);
    write_file("/dev/mtd2", rd);

    ks::Inspection inspection = ks::inspect("/");
    EXPECT_TRUE(inspection.changed());
    auto change = [&](int device) {
        auto found = std::find_if(inspection.changes.begin(), inspection.changes.end(),
                                  [&](const ks::PartitionChange &c) { return c.device == device; });
        return found == inspection.changes.end() ? std::string("<none>") : found->what;
    };
    EXPECT_EQ("rewritten: the package's zImage (491520 bytes), the rest erased", change(1));
    EXPECT_EQ("rewritten: 1 byte differs, the first at 0x00001234", change(2));
    EXPECT_EQ("unchanged", change(3));
    ASSERT_FALSE(inspection.audit.empty());
    EXPECT_NE(std::string::npos, inspection.audit[0].find("locked, but changed")) << inspection.audit[0];
}

// A record is a stage letter, a colon, a signed whole number and a closing colon, padded with
// spaces. An empty number, a bare "-", a non-digit or a two-letter stage each parse to nullopt.
TEST_F(KestsimTest, ParsesProgressRecords) {
    const struct {
        const char *record;
        std::optional<ks::Progress> expected;
    } cases[] = {
        {"P:60:      ", ks::Progress{'P', 60}},   {"A:-24:      ", ks::Progress{'A', -24}},
        {"P:0:        ", ks::Progress{'P', 0}},   {"A:100:      ", ks::Progress{'A', 100}},
        {"", std::nullopt},                       {"P:", std::nullopt},
        {"P:6", std::nullopt},                    {"P::    ", std::nullopt},
        {"P:x:      ", std::nullopt},             {"P:-:      ", std::nullopt},
        {"PP:1:     ", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, ks::parse_progress(c.record)) << "[" << c.record << "]";
    // rfind with position 0 equals 0 only when the text starts with the phrase, so this checks a
    // prefix.
    EXPECT_EQ(0u, ks::exit_meaning(24).rfind("the system has been up for more than 300 seconds", 0));
    EXPECT_NE(std::string::npos, ks::exit_meaning(24).find("an installed build of 350 or older"));
    EXPECT_EQ("unknown option, or -v without a value", ks::exit_meaning(255));
}

TEST_F(KestsimTest, RunFollowsTheUpdaterAndCollectsWhatItLeft) {
    create();
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    write_file("/var/log/kestupdate.log", "2000/01/01 00:00:00\tan earlier update\n");
    write_file("/tmp/update.message", "extramsg=\"from an earlier run\"\n");
    // A change made before the run belongs to the snapshot, not to the run.
    std::string before = read_file("/dev/mtd1");
    // This byte is flipped before the run, so it belongs to the snapshot that run_updater takes.
    // Inspect afterwards reports only the run's own change at 0x10.
    before[0x20] = static_cast<char>(~before[0x20]);
    write_file("/dev/mtd1", before);
    // The script exits 99 unless it was started as /volume1/upd@te/updater, which proves
    // run_updater installs the program there and runs it from that path. Each record is written in
    // place with `1<>` (no truncation) and held for 0.3 s so the watcher can see it.
    std::string updater = stand_in(
        "[ \"$0\" = /volume1/upd@te/updater ] || exit 99\n"
        "echo \"args: $*\"\n"
        "record() { printf '%s' \"$1\" 1<> /tmp/update.progress; sleep 0.3; }\n"
        "record 'A:0:      '\n"
        "record 'P:60:      '\n"
        "printf '\\377' | dd of=/dev/mtd1 bs=1 seek=16 conv=notrunc 2>/dev/null\n"
        "echo 'extramsg=\"Please reboot the system and upgrade immediately.\"' > /tmp/update.message\n"
        "printf '2024/01/01 10:00:00\\tStart of the update...\\n' >> /var/log/kestupdate.log\n"
        "echo '3 a system-log line' >> /sim/syslog\n"
        "record 'C:-17:      '\n"
        "exit 17\n");
    std::vector<ks::Progress> shown;
    ks::RunOptions options;
    options.updater = updater;
    options.arguments = {"-v", "/volume1"};
    options.timeout_seconds = 60;
    options.on_progress = [&shown](const ks::Progress &progress) { shown.push_back(progress); };
    ks::RunResult result = ks::run_updater("/", options);

    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(17, result.status) << result.output;
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(fs::is_regular_file("/volume1/upd@te/updater"));
    ASSERT_TRUE(result.final_progress);
    // The final progress is the record the file held when the updater ended, C:-17.
    EXPECT_EQ((ks::Progress{'C', -17}), *result.final_progress);
    // Every record seen was shown, in the order written, the final one last.
    EXPECT_EQ(shown, result.progress);
    const std::vector<ks::Progress> written = {{'A', 0}, {'P', 60}, {'C', -17}};
    // Polling may miss a record, so the collected records need only be an in-order subsequence of
    // those written. std::find moves forward from the last match, so a record out of order fails.
    auto next = written.begin();
    for (const ks::Progress &p : result.progress) {
        next = std::find(next, written.end(), p);
        ASSERT_NE(written.end(), next) << p.stage << ":" << p.percent << " out of order";
    }
    EXPECT_EQ((ks::Progress{'C', -17}), result.progress.back());
    ASSERT_TRUE(result.message);
    // The message is the file as the run left it; the earlier run's text was overwritten.
    EXPECT_EQ("extramsg=\"Please reboot the system and upgrade immediately.\"\n", *result.message);
    // Only log lines added during the run are collected, so the earlier update's line is left out.
    EXPECT_EQ((std::vector<std::string>{"2024/01/01 10:00:00\tStart of the update..."}), result.log);
    EXPECT_EQ((std::vector<std::string>{"3 a system-log line"}), result.syslog);
    EXPECT_EQ("args: -v /volume1\n", result.output);

    // The snapshot was taken before the run: inspect sees the run's change.
    ks::Inspection inspection = ks::inspect("/");
    ASSERT_FALSE(inspection.changes.empty());
    // changes[1] is checked to belong to device 1, which relies on changes listed in device order
    // with mtd0 first.
    EXPECT_EQ(1, inspection.changes[1].device);
    EXPECT_EQ("rewritten: 1 byte differs, the first at 0x00000010", inspection.changes[1].what);

    std::string report = ks::format_run(result);
    // Exit status 17 is reported with its meaning, the failed configuration migration.
    EXPECT_NE(std::string::npos, report.find("Exit status: 17 (the configuration migration failed")) << report;
}

TEST_F(KestsimTest, RunReportsAnUpdateLogEmptiedByTheSizeRule) {
    create();
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    write_file("/var/log/kestupdate.log", std::string(10000, 'x') + "\n");
    ks::RunOptions options;
    options.updater = stand_in(": > /var/log/kestupdate.log\n"
                               "printf '\\tStart of the update...\\n' >> /var/log/kestupdate.log\n");
    ks::RunResult result = ks::run_updater("/", options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ((std::vector<std::string>{"\tStart of the update..."}), result.log);
}

TEST_F(KestsimTest, RunStopsAnUpdaterThatHangs) {
    create();
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    ks::RunOptions options;
    // exec replaces the shell with sleep, so the SIGKILL sent on timeout reaches the process that
    // is actually waiting.
    options.updater = stand_in("exec sleep 60\n");
    options.timeout_seconds = 0.5;
    ks::RunResult result = ks::run_updater("/", options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(SIGKILL, result.signal);
    // When the updater is stopped, no message or final progress is reported, since it wrote
    // neither.
    EXPECT_EQ("stopped after 0.5 seconds with SIGKILL", result.error);
    EXPECT_FALSE(result.message);
    EXPECT_FALSE(result.final_progress);
}

TEST_F(KestsimTest, RunWithoutAPackageDoesNotStart) {
    create();
    ks::RunOptions options;
    options.updater = stand_in("exit 0\n");
    // No package was created, so run_updater refuses before starting anything.
    ks::RunResult result = ks::run_updater("/", options);
    EXPECT_FALSE(result.started);
    EXPECT_NE(std::string::npos, result.error.find("no package directory")) << result.error;

    // The program is installed into the package directory: never outside the root.
    options.dir = "/volume1/../etc";
    result = ks::run_updater("/", options);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(file_exists("/etc/updater"));
}

// A program built against the library adds a user on a fresh appliance
// as it would on a real one: the password's LAN Manager hash needs the
// code page that a build-700 appliance keeps as a number.
TEST_F(KestsimTest, FreshApplianceTakesANewUserWithAPassword) {
    create();
    KESTUSER *user = nullptr;
    // Only the name, password, full name and shell are given. KESTUserAlloc returns 0 on success,
    // and the guard below frees the user on every path out of the test.
    ASSERT_EQ(0, KESTUserAlloc(&user, "alice", "secret", -1, -1, "Alice", nullptr, "/bin/sh", 0, nullptr, 0));
    std::unique_ptr<KESTUSER, decltype(&KESTUserFree)> guard(user, &KESTUserFree);
    // On failure the library's error code is shown in hex.
    ASSERT_EQ(0, KESTUserSet(nullptr, user)) << "kesterr 0x" << std::hex << KLIBErrGet();
    char lm[KEST_USER_SMB_HASH_TEXT_SIZE], nt[KEST_USER_SMB_HASH_TEXT_SIZE];
    ASSERT_EQ(0, KESTUserGetSmbPasswd("alice", lm, sizeof lm, nt, sizeof nt));
    // A non-empty LM hash shows that the code page stored as a number in kestinfo.conf (850) was
    // usable for hashing.
    EXPECT_STRNE("", lm);
}

// The whole road: build 700 updated to 800 by the updater built on the
// simulated platform.
TEST_F(KestsimTest, UpdatesBuild700To800) {
    create();
    ASSERT_TRUE(ks::create_package("/", {}).empty());
    ks::RunOptions options;
    options.updater = KESTSIM_UPDATER;
    options.timeout_seconds = 100;
    ks::RunResult result = ks::run_updater("/", options);
    ASSERT_TRUE(result.started) << result.error;
    ASSERT_EQ(0, result.status) << ks::format_run(result);
    // value_or supplies a default Progress, so a missing final record fails the comparison instead
    // of dereferencing an empty optional.
    EXPECT_EQ((ks::Progress{'R', 0}), result.final_progress.value_or(ks::Progress{}));
    ASSERT_EQ(3u, result.log.size());
    EXPECT_NE(std::string::npos, result.log[1].find("\tUpgrade from version 2.3.0.700 to version 2.3.0.800"));
    EXPECT_NE(std::string::npos, result.log[2].find("\tCongratulation!! The update has been completed!!"));
    // A completed update leaves no b@ckup directory in the package directory.
    EXPECT_FALSE(file_exists("/volume1/upd@te/b@ckup"));

    ks::Inspection inspection = ks::inspect("/");
    EXPECT_TRUE(inspection.audit.empty()) << inspection.audit.front();
    std::vector<std::string> rewritten;
    for (const ks::PartitionChange &change : inspection.changes)
        if (change.what.find("rewritten: the package's") != std::string::npos) rewritten.push_back(change.name);
    // Only the three partitions the package carries images for are rewritten with those images,
    // and their FIS entries are the three directory changes.
    EXPECT_EQ((std::vector<std::string>{"zImage", "rd.gz", "AllLib.tgz"}), rewritten);
    EXPECT_EQ(3u, inspection.fis_changes.size());
}

// A failure's cause says in words what the updater's log says in the names of
// its own calls, and finds the version record's "== 0" line.
TEST(KestsimCauseTest, CausesAreSaidInWords) {
    // Each pair is a system-log line as the updater writes it, with a leading level digit, and the
    // cause failure_cause must give. The last case shows a package refusal passed on in its own
    // words.
    const std::pair<std::string, std::string> cases[] = {
        {"3 UPDTDoPatch: KESTMTDErasePartition() fail",
         "the flash refused to erase a partition (UPDTDoPatch: KESTMTDErasePartition() fail)"},
        {"3 UPDTDoPatch: unlock [/dev/mtd2] fail",
         "the flash refused to unlock /dev/mtd2 (UPDTDoPatch: unlock [/dev/mtd2] fail)"},
        {"3 ErrUPDTIAnalyze_WholeSystem(150): buildnumber or major version == 0",
         "a version record gives build or major version 0 (buildnumber or major version == 0)"},
        {"3 UPDTCheckPackage(40): package refused: file [zImage] holds 1 bytes, the manifest says 2",
         "package refused: file [zImage] holds 1 bytes, the manifest says 2"},
    };
    for (const auto &[line, cause] : cases) {
        ks::RunResult result;
        // The updater's start line comes before each failing line, so the cause has to be found
        // among ordinary log lines.
        result.syslog = {"3 UPDTMain(300): Start of the updater...", line};
        EXPECT_EQ(cause, ks::failure_cause(result)) << line;
    }
}

}  // namespace
}  // namespace kest::testing
