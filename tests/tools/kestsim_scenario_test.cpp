// kestsim's scenario options, driven through the real binary: each one must
// change what the updater then sees or does, and a bad value is a usage
// error (exit 2) that leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

// Every scenario and usage case shares this one appliance root, which kestsim takes as the word
// after the command.
const std::string kRoot = "/tmp/appliance";

using Words = std::vector<std::string>;

// Puts the command and the root in front of a case's options, in the order kestsim parses them:
// with_root("run", {"--fault", "X"}) gives {"run", "/tmp/appliance", "--fault", "X"}.
Words with_root(const std::string &command, Words words) {
    words.insert(words.begin(), {command, kRoot});
    return words;
}

// One scenario holds the options for each of the three steps, create, package and run, which
// always run in that order, plus what the run must end with.
struct RunCase {
    const char *name;
    Words create, package, run;
    int status;            // kestsim's (the updater's) exit status
    const char *where;     // an appliance file to search, or "" for the report and the full log
    const char *pattern;   // a regular expression that must match there
};

// gtest calls this overload to print a parameter, so a failing case shows its name instead of a
// dump of raw bytes.
void PrintTo(const RunCase &scenario, std::ostream *out) { *out << scenario.name; }

class ScenarioRunTest : public ApplianceTest, public ::testing::WithParamInterface<RunCase> {};

// Create and package are checked with ASSERT, so a broken setup stops the case before run and is
// not blamed on the option under test. Only the run's status and text carry the case's
// expectation.
TEST_P(ScenarioRunTest, OptionChangesTheRun) {
    const RunCase &scenario = GetParam();
    Output created = kestsim(with_root("create", scenario.create));
    ASSERT_EQ(0, created.status) << created.text;
    Output packaged = kestsim(with_root("package", scenario.package));
    ASSERT_EQ(0, packaged.status) << packaged.text;
    Output run = kestsim(with_root("run", scenario.run));
    EXPECT_EQ(scenario.status, run.status) << run.text;
    // An empty where (its first char is the terminating zero) selects the run's printed report
    // joined with the full log from sim/kestsim/run.log. Otherwise the named file is read under
    // the root, e.g. "/etc/kestinfo.conf" becomes "/tmp/appliance/etc/kestinfo.conf".
    std::string text = *scenario.where ? read_file(kRoot + scenario.where)
                                       : run.text + read_file(kRoot + "/sim/kestsim/run.log");
    // regex_search matches anywhere in the text, so a pattern needs only its telling part. The
    // patterns escape the regex characters they contain, as in "\\[rd.gz\\]" and "m5x\\+".
    EXPECT_TRUE(std::regex_search(text, std::regex(scenario.pattern))) << scenario.pattern << " in:\n" << text;
}

// Contents for /etc.defaults/VERSION that make the installed build 900. The default package
// carries 800, so FileReplacesTheInstalledVersion expects the run to refuse the older build with
// status 10.
const std::string kVersion900 =
    "majorversion=\"2\"\nminorversion=\"3\"\nbuildphase=\"0\"\nbuildnumber=\"900\"\n";
// Package options that put the package directory on volume 2. They are paired with create --volume
// 2 in the cases about where the updater sits.
const Words kPackageOnVolume2 = {"--dir", "/volume2/upd@te"};

// The name generator uses each case's name field as its test name, so these names must stay unique
// and use only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Options, ScenarioRunTest,
    ::testing::Values(
        // Faults of this run: attempts count from its start.
        RunCase{"FirstEraseFailsAndIsRetried", {}, {}, {"--fault", "fail mtd1 erase errno 5 attempts 1"}, 0, "",
                "\nmtd1 zImage +yes +2 +1 +1 +new\n"},
        RunCase{"EveryEraseFailsAndTheFlashRollsBack", {}, {}, {"--fault", "fail mtd1 erase errno 5 attempts 1 2 3"}, 20,
                "", "Verdict: FAILED, the flash holds its old images"},
        RunCase{"FirstWriteReadsBackWrong", {}, {}, {"--fault", "corrupt mtd2 offset 0x100 erases 1"}, 0, "",
                "\nmtd2 rd.gz +yes +2 +2 +2 +new\n"},
        RunCase{"ImageBecomesUnreadable", {}, {}, {"--fault", "unreadable /volume1/upd@te/rd.bin"}, 20, "",
                "read file \\[/volume1/upd@te/rd.bin\\] only 0 bytes"},
        RunCase{"ChipQueryFails", {"--msys"}, {}, {"--fault", "fail query errno 5"}, 18, "",
                "fail to get partition information, errno = 5"},
        // The system partition on RAID.
        RunCase{"Md0NotRunning", {"--md0", "stopped"}, {}, {}, 16, "", "Failed to get RAID info"},
        RunCase{"Md0TooSmall", {"--md0", "20000"}, {}, {}, 16, "", "System Partition is not sufficient"},
        // Kernel answers.
        RunCase{"DriverBufferRefused", {"--kernel-errno", "mtd_buffer=16"}, {}, {}, 23, "",
                "fail to malloc mtd driver buffer, error = 16"},
        RunCase{"UptimeUnreadable", {"--build", "300", "--kernel-errno", "uptime=5"}, {}, {}, 24, "",
                "REBOOT your Vaultor first"},
        // Configuration content.
        RunCase{"SetChangesTheInstalledModel",
                {"--set", "/etc.defaults/kestinfo.conf:unique=kestrel_powerpc_m5x+_2hd"},
                {"--unique", "kestrel_powerpc_m5x+_1hd"}, {}, 12, "",
                "Cause: the package is for model \\[kestrel_powerpc_m5x\\+_1hd\\], the appliance is "
                "\\[kestrel_powerpc_m5x\\+_2hd\\]"},
        RunCase{"UnsetRemovesTheInstalledModel", {"--unset", "/etc.defaults/kestinfo.conf:unique"}, {}, {}, 8, "",
                "Exit code 8:"},
        RunCase{"FileReplacesTheInstalledVersion", {"--file", "/etc.defaults/VERSION=" + kVersion900}, {}, {}, 10,
                "", "orgBuildNumber = 900, newBuildNumber=800"},
        // A bond master without its own MTU key gets eth0's; with one it keeps it.
        RunCase{"BondMasterWithoutMtuKey",
                {"--bond", "bond0=eth0", "--set", "/etc/kestinfo.conf:eth0_mtu=9000", "--unset",
                 "/etc/kestinfo.conf:bond0_mtu"},
                {}, {}, 0, "/etc/kestinfo.conf", "\nbond0_mtu=\"9000\"\n"},
        RunCase{"BondMasterWithMtuKey", {"--bond", "bond0=eth0", "--set", "/etc/kestinfo.conf:eth0_mtu=9000"}, {}, {},
                0, "/etc/kestinfo.conf", "\nbond0_mtu=\"1500\"\n"},
        // A damaged FIS directory.
        RunCase{"FisEntryOfSizeZero", {"--fis-entry", "zImage:size=0"}, {}, {}, 19, "", "Exit code 19:"},
        RunCase{"FisEntryMissing", {"--fis-entry", "rd.gz:missing"}, {}, {}, 19, "", "\\[rd.gz\\] fail"},
        RunCase{"FisDirectoryErased", {"--fis-erased"}, {}, {}, 18, "", "fail to get partition info"},
        // Where the updater sits and what it is called: its package
        // directory follows.
        RunCase{"Argv0WithoutSlashTakesTheVolume", {"--volume", "2"}, kPackageOnVolume2,
                {"--dir", "/volume2/upd@te", "--updater-path", "/volume1/bin/updater", "--argv0", "updater", "--", "-v",
                 "/volume2"},
                0, "", "Verdict: UPDATED"},
        RunCase{"UpdaterPathIsItsPackageDirectory", {"--volume", "2"}, kPackageOnVolume2,
                {"--dir", "/volume2/upd@te", "--updater-path", "/volume1/bin/updater"}, 7, "", "Exit code 7:"},
        RunCase{"Argv0AtTheTop", {}, {}, {"--argv0", "/updater"}, 3, "", "fail to chdir"}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// One refused invocation: the command, the options that follow the root, and a text its output
// must contain.
struct UsageCase {
    const char *command;   // "create" (on no root yet), "package" (on a created root) or "run" (on a
                           // created, packaged root)
    Words words;
    // Passed to Output::has, unlike RunCase's patterns, which go to std::regex, so the brackets
    // and parentheses here stand unescaped.
    const char *message;
};

// Prints the case as a command line, e.g. "create --volume 1", since these cases have no name
// field.
void PrintTo(const UsageCase &usage, std::ostream *out) {
    *out << usage.command;
    for (const std::string &word : usage.words) *out << " " << word;
}

class ScenarioUsageTest : public ApplianceTest, public ::testing::WithParamInterface<UsageCase> {};

// Builds only what the command needs first: a created root for package, and a created and packaged
// root for run. A create case starts on no root at all.
TEST_P(ScenarioUsageTest, BadValueIsAUsageError) {
    const UsageCase &usage = GetParam();
    const std::string command = usage.command;
    if (command != "create") {
        ASSERT_EQ(0, kestsim({"create", kRoot}).status);
    }
    if (command == "run") {
        ASSERT_EQ(0, kestsim({"package", kRoot}).status);
    }
    Output refused = kestsim(with_root(usage.command, usage.words));
    // Exit 2 marks a usage error, apart from the updater's own statuses checked in the run cases.
    EXPECT_EQ(2, refused.status) << refused.text;
    EXPECT_TRUE(refused.has(usage.message)) << refused.text;
    // Each command is checked for the one trace it would leave: a run log, a packaged VERSION
    // file, or the root itself. The create check passes only if no root exists when the test
    // starts.
    if (command == "run") {
        EXPECT_FALSE(fs::exists(kRoot + "/sim/kestsim/run.log"));   // nothing was run
    } else if (command == "package") {
        EXPECT_FALSE(fs::exists(kRoot + "/volume1/upd@te/VERSION"));   // nothing was packaged
    } else {
        EXPECT_FALSE(fs::exists(kRoot));
    }
}

// There is no name generator here, so gtest numbers these cases, and the PrintTo above supplies
// their command lines in failure output.
INSTANTIATE_TEST_SUITE_P(
    Options, ScenarioUsageTest,
    ::testing::Values(
        UsageCase{"create", {"--set", "/etc/kestinfo.conf"}, "--set FILE:KEY=VALUE"},
        UsageCase{"create", {"--set", "/etc/kestinfo.conf:eth0_mtu"}, "--set FILE:KEY=VALUE"},
        UsageCase{"create", {"--set", "etc/kestinfo.conf:a=b"}, "it must be absolute"},
        UsageCase{"create", {"--set", "/etc/../../outside:a=b"}, "refusing appliance path"},
        UsageCase{"create", {"--file", "/home/note=hello"}, "the appliance sees files under"},
        UsageCase{"create", {"--file", "/etc/note"}, "--file PATH=CONTENT"},
        UsageCase{"create", {"--unset", "/etc/kestinfo.conf:"}, "is not a key"},
        UsageCase{"create", {"--volume", "1"}, "N is from 2 to 99"},
        UsageCase{"create", {"--md0", "large"}, "not a number"},
        UsageCase{"create", {"--bond", "bond0=eth7"}, "[eth7] is not an interface of --net"},
        UsageCase{"create", {"--kernel-errno", "uptime=0"}, "N is from 1 to 4095"},
        UsageCase{"create", {"--kernel-errno", "eth0:speed=5"}, "is none of uptime"},
        UsageCase{"create", {"--kernel-errno", "md0:size=5"}, "has no running md0"},
        UsageCase{"create", {"--md0", "stopped", "--kernel-errno", "md0:size=5"}, "has no running md0"},
        UsageCase{"create", {"--fis-entry", "zImage:size=big"}, "not a number"},
        UsageCase{"create", {"--fis-entry", "zImage:offset=0"}, "FIELD is base, size or datalen"},
        UsageCase{"create", {"--fis-entry", "kernel:missing"}, "has no entry [kernel]"},
        UsageCase{"create", {"--msys", "--fis-erased"}, "a disk-on-chip keeps no FIS directory"},
        UsageCase{"run", {"--fault", "fail mtd9 erase errno 5"}, "[mtd9] is not a partition of this flash"},
        UsageCase{"run", {"--fault", "fail mtd1 write errno 5"}, "the request must be info, erase"},
        UsageCase{"run", {"--fault", "fail mtd1 erase errno five"}, "is not a number from 1 to 4095"},
        UsageCase{"run", {"--fault", "fail mtd1 erase errno 5 attempts 0"}, "is not a positive number"},
        UsageCase{"run", {"--fault", "corrupt mtd1 offset 0x10"}, "corrupt mtdN offset X erases K"},
        UsageCase{"run", {"--fault", "fail partition errno 22"}, "on a FIS flash"},
        UsageCase{"run", {"--updater-path", "/volume1/../etc/updater"}, "refusing appliance path"},
        UsageCase{"run", {"--updater-path", "/opt/updater"}, "the appliance sees files under"},
        UsageCase{"package", {"--build", "abc"}, "--build: a build number from 1 up, not abc"},
        UsageCase{"package", {"--build", "0"}, "--build: a build number from 1 up, not 0"},
        UsageCase{"package", {"--image", "rd.gz=100"},
                  "rd.gz is not an image the updater writes (RedBoot.msys, zImage, rd.bin, AllLib.tgz, vendor, "
                  "kestcfg, RedBoot Config, FIS Directory); rd.gz is the partition that rd.bin is written to"},
        UsageCase{"package", {"--image", "hda1.tgz=100"}, "use --hda1 for it"}));

class KestsimScenarioTest : public ApplianceTest {};

// The faults file under sim/flash holds rules for every run. A --fault option adds a rule for one
// run only, and the file's other content must stay byte for byte, even when that run fails.
TEST_F(KestsimScenarioTest, FaultsHoldForOneRunOnly) {
    ASSERT_EQ(0, kestsim({"create", kRoot}).status);
    ASSERT_EQ(0, kestsim({"package", kRoot}).status);
    const std::string faults = kRoot + "/sim/flash/faults";
    write_file(faults, "# written by hand");
    Output failed = kestsim({"run", kRoot, "--fault", "fail mtd2 erase errno 5 attempts 1 2 3"});
    EXPECT_EQ(20, failed.status) << failed.text;
    // The file had no newline at its end and still has none after the failed run.
    EXPECT_EQ("# written by hand", read_file(faults));
    // What a kestsim killed during its run leaves goes with the next run.
    write_file(faults, "# written by hand\n# added by kestsim run for one run only\nfail mtd2 erase errno 5\n");
    Output updated = kestsim({"run", kRoot});
    EXPECT_EQ(0, updated.status) << updated.text;
    // Only the hand-written line survives, now with the newline that followed it in the rewritten
    // file.
    EXPECT_EQ("# written by hand\n", read_file(faults));
}

// The path contains no "..", but escape is a symlink out of the root, so the path can be refused
// only by resolving links before use.
TEST_F(KestsimScenarioTest, UpdaterPathLeadingOutOfTheRootIsRefused) {
    ASSERT_EQ(0, kestsim({"create", kRoot}).status);
    ASSERT_EQ(0, kestsim({"package", kRoot}).status);
    fs::create_directory("/tmp/outside");
    fs::create_directory_symlink("/tmp/outside", kRoot + "/volume1/escape");
    Output refused = kestsim({"run", kRoot, "--updater-path", "/volume1/escape/updater"});
    EXPECT_EQ(2, refused.status) << refused.text;
    EXPECT_TRUE(refused.has("outside " + kRoot)) << refused.text;
    // An empty /tmp/outside shows nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty("/tmp/outside"));
}

// Both ways of asking for help must list all three fault rule forms, and create's own help must
// give the --set syntax.
TEST_F(KestsimScenarioTest, HelpListsTheFaultRules) {
    for (const Words &words : {Words{"help"}, Words{"run", "--help"}}) {
        Output help = kestsim(words);
        EXPECT_EQ(0, help.status);
        for (const char *rule : {"fail mtdN REQUEST errno E [attempts K...]", "corrupt mtdN offset X erases K",
                                 "unreadable PATH after query|format|partition"})
            EXPECT_TRUE(help.has(rule)) << rule << "\n" << help.text;
    }
    EXPECT_TRUE(kestsim({"create", "--help"}).has("--set FILE:KEY=VALUE"));
}

}  // namespace
}  // namespace kest::testing
