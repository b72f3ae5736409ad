/*
 * Runs ErrUPDTIAnalyze_WholeSystem on a simulated appliance and unpacked package and checks its
 * return codes, log lines, output files and flags. The codes checked are: 6 for an unreadable
 * installed version, 7 for a bad package record, 8 and 9 for an unusable installed or package
 * model, 10 for a build that is not newer, 12 for another model, 13 for a major version of 1, 16
 * for too little room, and 22 when defaultfs cannot be recorded. The version line goes to
 * kUPDTLogFile only on success, and the no-room message only when the system partition check
 * refuses. Along the way the analysis sets its own flags for the FIS directory repair, the kernel
 * buffer and the old writeable layout. It runs the build-number migration rules only when an
 * initrd is present.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "sdk/support/log.hpp"
#include "updater/analysis/analyze_test_util.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"

using kest::testing::AnalyzeTest;
using kest::testing::file_exists;
using kest::testing::kPackageDir;
using kest::testing::package_version;
using kest::testing::read_file;
using kest::testing::roomy_system;
using kest::testing::write_file;

namespace {

namespace fs = std::filesystem;
using kest::sim::FirmwareVersion;
using kest::sim::InstalledSystem;

// The package's version record, read from the unpacked package directory.
const std::string kPackageRecord = std::string(kPackageDir) + "/VERSION";
// The exact text the analysis writes to kUPDTMessageFile when the system partition is too small.
const std::string kNoRoomMessage =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and restore to "
    "factory default.\"\n";

class AnalyzeWholeSystemTest : public AnalyzeTest {};

TEST_F(AnalyzeWholeSystemTest, AcceptsANewerBuildAndLogsTheVersionsAsWritten) {
    InstalledSystem system = roomy_system();
    FirmwareVersion package = package_version();
    package.minorversion = "04";
    package.buildphase = "beta";
    package.buildnumber = "0800";
    describe(system, package);

    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    std::string log = read_file(kUPDTLogFile);
    EXPECT_NE(std::string::npos, log.find("\tUpgrade from version 2.3.0.700 to version 2.04.beta.0800\n")) << log;
    EXPECT_FALSE(file_exists(kUPDTMessageFile));
    EXPECT_EQ(1, gblMtdDriverBuffer);
    EXPECT_EQ(0, gblRecoverFISDirTable);
    EXPECT_EQ(0, gblSaveWriteableConfig);
    // Installed build 700 sets the flags whose last build is at least 700, such as
    // gblFixJpnLanguage (826), but not gblMigrateUsbBackup (681).
    EXPECT_EQ(1, gblFixJpnLanguage) << "the build-number flags of 700 are set";
    EXPECT_EQ(0, gblMigrateUsbBackup);
}

// One refusal: how the appliance is described, the expected code and the
// system-log text that names the cause ("" when the code has none).
struct Refusal {
    const char *name;
    // Edits the default installed system and package before they are written to the simulated
    // appliance.
    std::function<void(InstalledSystem &, FirmwareVersion &)> describe;
    int code;
    // The text may hold "%d" where the log entry has the reporting line number.
    std::string logged;
};

TEST_F(AnalyzeWholeSystemTest, RefusesUnfitPackagesWithTheirCodeAndCause) {
    // 33 characters, one beyond the 32 that ModelsAreComparedIgnoringCase shows are accepted.
    const std::string long_model(33, 'k');
    // Each row starts from the defaults of roomy_system and package_version, so it differs from an
    // accepted upgrade only by its one edit.
    const Refusal refusals[] = {
        {"installed major missing", [](auto &s, auto &) { s.version.majorversion.reset(); }, 6,
         "ErrUPDTIAnalyze_WholeSystem(%d): fail to read major version"},
        {"installed minor missing", [](auto &s, auto &) { s.version.minorversion.reset(); }, 6,
         "fail to read minor version"},
        {"installed phase missing", [](auto &s, auto &) { s.version.buildphase.reset(); }, 6,
         "fail to read buildphase"},
        {"installed build missing", [](auto &s, auto &) { s.version.buildnumber.reset(); }, 6,
         "fail to read buildnumber"},
        {"installed build of 9 digits", [](auto &s, auto &) { s.version.buildnumber = "000000700"; }, 6,
         "fail to read buildnumber"},
        {"installed build in hexadecimal", [](auto &s, auto &) { s.version.buildnumber = "0x2BC"; }, 6,
         "buildnumber or major version == 0"},
        {"installed major 0", [](auto &s, auto &) { s.version.majorversion = "0"; }, 6,
         "buildnumber or major version == 0"},
        {"package major missing", [](auto &, auto &p) { p.majorversion.reset(); }, 7,
         "fail to read new major version"},
        {"package minor missing", [](auto &, auto &p) { p.minorversion.reset(); }, 7,
         "fail to read new minor version"},
        {"package phase missing", [](auto &, auto &p) { p.buildphase.reset(); }, 7, "fail to read new build phase"},
        {"package build missing", [](auto &, auto &p) { p.buildnumber.reset(); }, 7, "fail to read new build number"},
        {"package extract size missing", [](auto &, auto &p) { p.extractsize.reset(); }, 7,
         "fail to get patch size"},
        // A broken record, not a need to measure the system partition by.
        {"package extract size negative", [](auto &, auto &p) { p.extractsize = "-5"; }, 7,
         "ErrUPDTIAnalyze_WholeSystem(%d): bad patch size [-5]"},
        {"package extract size beyond 64 bits", [](auto &, auto &p) { p.extractsize = "99999999999999999999"; }, 7,
         "bad patch size [99999999999999999999]"},
        {"package extract size without digits", [](auto &, auto &p) { p.extractsize = "big"; }, 7,
         "bad patch size [big]"},
        {"package build in hexadecimal", [](auto &, auto &p) { p.buildnumber = "0x320"; }, 7,
         "buildnumber or major version == 0"},
        {"installed model missing", [](auto &s, auto &) { s.version.unique.reset(); }, 8, ""},
        {"installed model of 33 characters", [&](auto &s, auto &p) { s.version.unique = p.unique = long_model; }, 8,
         ""},
        {"package model missing", [](auto &, auto &p) { p.unique.reset(); }, 9, ""},
        {"package model of 33 characters", [&](auto &, auto &p) { p.unique = long_model; }, 9, ""},
        {"same build", [](auto &s, auto &p) { s.version.buildnumber = p.buildnumber = "283"; }, 10,
         "ErrUPDTIAnalyze_WholeSystem(%d): orgBuildNumber = 283, newBuildNumber=283"},
        {"older build", [](auto &, auto &p) { p.buildnumber = "699"; }, 10, "orgBuildNumber = 700, newBuildNumber=699"},
        {"another model", [](auto &, auto &p) { p.unique = "pellam_ixp420_1hd"; }, 12,
         "szOrgCompany = [kestrel_powerpc_m5x+_1hd], szNewCompany=[pellam_ixp420_1hd]"},
        {"empty models", [](auto &s, auto &p) { s.version.unique = p.unique = ""; }, 12,
         "szOrgCompany = [], szNewCompany=[]"},
        {"installed major 1", [](auto &s, auto &) { s.version.majorversion = "1"; }, 13, "orgMajorVersion=1"},
        {"package major 1", [](auto &, auto &p) { p.majorversion = "1"; }, 13, "orgMajorVersion=2"},
        {"package larger than the system partition", [](auto &, auto &p) { p.extractsize = "3000000"; }, 16,
         "System Partition is not sufficient. (2000000 < 3010240)"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Restarting the fixture clears the appliance and the flags left by the previous row.
        TearDown();
        SetUp();
        InstalledSystem system = roomy_system();
        FirmwareVersion package = package_version();
        refusal.describe(system, package);
        describe(system, package);

        EXPECT_EQ(refusal.code, ErrUPDTIAnalyze_WholeSystem());
        if (!refusal.logged.empty()) {
            std::string logged = refusal.logged;
            // For example, "ErrUPDTIAnalyze_WholeSystem(%d): bad patch size [-5]" must match one
            // entry holding both "ErrUPDTIAnalyze_WholeSystem(" and "): bad patch size [-5]"; text
            // without "%d" is matched whole.
            size_t line = logged.find("%d");
            // The line number is the reporting line; compare around it.
            std::string before = line == std::string::npos ? logged : logged.substr(0, line);
            std::string after = line == std::string::npos ? "" : logged.substr(line + 2);
            bool found = false;
            for (const auto &entry : kest::log::captured())
                if (entry.text.find(before) != std::string::npos && entry.text.find(after) != std::string::npos)
                    found = true;
            EXPECT_TRUE(found) << "expected a log line with: " << refusal.logged;
        } else {
            // Rows with an empty text, the codes 8 and 9, must be refused without any log entry.
            EXPECT_TRUE(kest::log::captured().empty()) << kest::log::captured().front().text;
        }
        // Only the room check, code 16, writes the user message.
        EXPECT_EQ(refusal.code == 16, file_exists(kUPDTMessageFile));
        EXPECT_FALSE(file_exists(kUPDTLogFile)) << "no version line for a refused package";
    }
}

TEST_F(AnalyzeWholeSystemTest, PackageRecordMustBeAReadableNonEmptyFile) {
    // Four ways to spoil the record: missing, empty, write-only for its owner, and a directory in
    // its place.
    const std::function<void()> spoil[] = {
        [] { fs::remove(kPackageRecord); },
        [] { write_file(kPackageRecord, ""); },
        [] { ::chmod(kPackageRecord.c_str(), 0200); },
        [] {
            fs::remove(kPackageRecord);
            fs::create_directories(kPackageRecord);
        },
    };
    for (size_t i = 0; i < std::size(spoil); ++i) {
        SCOPED_TRACE(i);
        TearDown();
        SetUp();
        describe(roomy_system(), package_version());
        spoil[i]();
        // Each spoiled record gives 7 and a log entry naming the record's path.
        EXPECT_EQ(7, ErrUPDTIAnalyze_WholeSystem());
        EXPECT_TRUE(kest::log::captured_contains("the file [/volume1/upd@te/VERSION]"));
    }
    // Readable by its owner is enough.
    TearDown();
    SetUp();
    describe(roomy_system(), package_version());
    ::chmod(kPackageRecord.c_str(), 0400);
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
}

TEST_F(AnalyzeWholeSystemTest, ChecksRunInTheirOrder) {
    // Both the installed model and the installed version are missing: the
    // model is looked at first.
    InstalledSystem system = roomy_system();
    system.version.unique.reset();
    system.version.majorversion.reset();
    describe(system, package_version());
    // 8 rather than the 6 that a missing major version gives alone.
    EXPECT_EQ(8, ErrUPDTIAnalyze_WholeSystem());

    // A major version of 1 is refused before the build numbers are compared.
    system = roomy_system();
    FirmwareVersion package = package_version();
    system.version.majorversion = "1";
    package.buildnumber = "600";
    describe(system, package);
    // 13 rather than the 10 that build 600, below the installed 700, would give.
    EXPECT_EQ(13, ErrUPDTIAnalyze_WholeSystem());

    // An older build is refused before the models are compared.
    package = package_version();
    package.buildnumber = "600";
    package.unique = "pellam_ixp420_1hd";
    describe(roomy_system(), package);
    // 10 rather than the 12 that another model would give.
    EXPECT_EQ(10, ErrUPDTIAnalyze_WholeSystem());
}

TEST_F(AnalyzeWholeSystemTest, ModelsAreComparedIgnoringCase) {
    FirmwareVersion package = package_version();
    package.unique = "KESTREL_POWERPC_M5X+_1HD";
    describe(roomy_system(), package);
    // The upper-case package model matches the installed kestrel_powerpc_m5x+_1hd.
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());

    // 32 characters is the longest identifier.
    InstalledSystem system = roomy_system();
    system.version.unique = std::string(32, 'k');
    package.unique = std::string(32, 'K');
    describe(system, package);
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
}

// The repair flag is set only when gblLumo is on, the installed build is exactly 284 and the model
// is kestrel_powerpc_m5x+_1hd in any case; each row changes one of these.
TEST_F(AnalyzeWholeSystemTest, FisDirectoryRepairOnlyForBuild284OfTheLumoM5xPlus) {
    struct Case {
        int lumo;
        const char *build;
        const char *model;
        int repair;
    } cases[] = {
        {0, "284", "kestrel_powerpc_m5x+_1hd", 0},
        {1, "284", "kestrel_powerpc_m5x+_1hd", 1},
        {1, "284", "Kestrel_PowerPC_M5X+_1HD", 1},
        {1, "283", "kestrel_powerpc_m5x+_1hd", 0},
        {1, "285", "kestrel_powerpc_m5x+_1hd", 0},
        {1, "284", "kestrel_powerpc_m5x_1hd", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.build) + " " + c.model + (c.lumo ? " lumo" : ""));
        TearDown();
        SetUp();
        gblLumo = c.lumo;
        InstalledSystem system = roomy_system();
        FirmwareVersion package = package_version();
        system.version.buildnumber = c.build;
        // Both sides get the same model so that the model comparison passes in every row.
        system.version.unique = package.unique = c.model;
        describe(system, package);
        EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
        EXPECT_EQ(c.repair, gblRecoverFISDirTable);
    }
}

TEST_F(AnalyzeWholeSystemTest, KernelBufferIsGivenUpUpToBuild350) {
    // Installed builds of 350 and below clear gblMtdDriverBuffer; 351 keeps the start value 1 set
    // by the fixture.
    for (auto [build, buffer] : {std::pair{"350", 0}, std::pair{"351", 1}, std::pair{"108", 0}}) {
        SCOPED_TRACE(build);
        TearDown();
        SetUp();
        InstalledSystem system = roomy_system();
        system.version.buildnumber = build;
        describe(system, package_version());
        EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
        EXPECT_EQ(buffer, gblMtdDriverBuffer);
    }
}

TEST_F(AnalyzeWholeSystemTest, NoRoomWritesTheMessageAndKeepsTheFlagsSetBefore) {
    gblLumo = 1;
    InstalledSystem system = roomy_system();
    system.version.buildnumber = "284";
    // Partition 1 has the old 273042 sectors and partition 3 starts at 1333331, so the system
    // partition is not grown and holds 136521 KiB.
    system.disk = {{63, 273042, 0x83}, {273105, 1000000, 0x82}, {1333331, 8000000, 0x83}};
    FirmwareVersion package = package_version();
    package.extractsize = "126282";
    describe(system, package);

    // 126282 + 10240 = 136522 KiB, one more than the partition holds.
    EXPECT_EQ(16, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(kNoRoomMessage, read_file(kUPDTMessageFile));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not sufficient. (136521 < 136522)"));
    // The FIS repair and kernel buffer rules for build 284 have already run when the room check
    // refuses.
    EXPECT_EQ(1, gblRecoverFISDirTable);
    EXPECT_EQ(0, gblMtdDriverBuffer);
    EXPECT_EQ(0, gblLowerMTUValue) << "the build-number flags come after the partition check";
    EXPECT_FALSE(file_exists(kUPDTLogFile));

    package.extractsize = "126000";
    // 126000 + 10240 = 136240 fits in 136521 KiB, so the same system is accepted.
    describe(system, package);
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
}

// Without an initrd, the FIS repair and kernel buffer rules still apply, but build 284 sets none
// of the build-number flags or photo database bits.
TEST_F(AnalyzeWholeSystemTest, WithoutInitrdOnlyTheAnalysisOwnFlagsApply) {
    gblNoInitrd = 1;
    gblLumo = 1;
    InstalledSystem system = roomy_system();
    system.version.buildnumber = "284";
    describe(system, package_version());
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(1, gblRecoverFISDirTable);
    EXPECT_EQ(0, gblMtdDriverBuffer);
    EXPECT_EQ(0, gblLowerMTUValue);
    EXPECT_EQ(0, gblFixJpnLanguage);
    EXPECT_EQ(0, giPhotoDbFix);

    // The old writeable layout, too.
    TearDown();
    SetUp();
    gblNoInitrd = 1;
    fs::create_directory("/writeable");
    system = roomy_system();
    // Build 100 is below every migration threshold, e.g. gblRemoveRcAtalk at 107, yet that flag
    // stays 0; only the writeable layout is saved.
    system.version.buildnumber = "100";
    system.version.unique = "pellam_ixp420_1hd";
    FirmwareVersion package = package_version();
    package.unique = "pellam_ixp420_1hd";
    describe(system, package);
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(1, gblSaveWriteableConfig);
    EXPECT_EQ(0, gblMtdDriverBuffer);
    EXPECT_EQ(0, gblRemoveRcAtalk);
    EXPECT_EQ(0, gblFixJpnLanguage);
}

// Tests of the old writeable layout rule, which needs a /writeable directory, an installed build
// up to 261 and one of the listed models.
class WriteableLayoutTest : public AnalyzeTest {
protected:
    // An installed build `build` of the model `model`, with the package of the same model.
    void describe_old(const char *build, const char *model = "pellam_ixp420_1hd") {
        InstalledSystem system = roomy_system();
        system.version.buildnumber = build;
        system.version.unique = model;
        FirmwareVersion package = package_version();
        package.unique = model;
        describe(system, package);
    }
};

TEST_F(WriteableLayoutTest, DefaultFsComesFromTheFactorySettingsOrIsReiserfs) {
    fs::create_directory("/writeable");
    // Build 261 of pellam_ixp420_1hd qualifies, so gblSaveWriteableConfig is set and defaultfs
    // must be recorded.
    describe_old("261");
    // describe has just written the factory file; defaultfs is appended to it so that the analysis
    // finds ext3 there.
    write_file("/etc.defaults/kestinfo.conf", read_file("/etc.defaults/kestinfo.conf") + "defaultfs=\"ext3\"\n");
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"1500\"\n");
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(1, gblSaveWriteableConfig);
    // The analysis first fails to find defaultfs in /etc/kestinfo.conf and logs that. It then
    // appends the factory value after the existing MTU line.
    EXPECT_EQ("eth0_mtu=\"1500\"\ndefaultfs=\"ext3\"\n", read_file("/etc/kestinfo.conf"));
    EXPECT_TRUE(kest::log::captured_contains("can not get [defaultfs] in [/etc/kestinfo.conf]"));
    EXPECT_FALSE(kest::log::captured_contains("can not get [defaultfs] in [/etc.defaults/kestinfo.conf]"));

    // Neither file has it.
    TearDown();
    SetUp();
    fs::create_directory("/writeable");
    // A listed model written in upper case also qualifies.
    describe_old("200", "KESTREL_POWERPC_M5X+_1HD");
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    // reiserfs is the fallback when neither file holds defaultfs; the file is created with that
    // one line.
    EXPECT_EQ("defaultfs=\"reiserfs\"\n", read_file("/etc/kestinfo.conf"));
    EXPECT_TRUE(kest::log::captured_contains("can not get [defaultfs] in [/etc.defaults/kestinfo.conf]"));

    // A recorded one is left as it is.
    TearDown();
    SetUp();
    fs::create_directory("/writeable");
    describe_old("261", "kestrel_ixp420_1hd");
    // Spaces around "=" and no quotes still count as a recorded value, so nothing is looked up or
    // written.
    write_file("/etc/kestinfo.conf", "defaultfs = ext2\n");
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ("defaultfs = ext2\n", read_file("/etc/kestinfo.conf"));
    EXPECT_FALSE(kest::log::captured_contains("can not get"));
}

TEST_F(WriteableLayoutTest, OnlyOldBuildsOfTheListedModelsWithAWriteableDirectory) {
    struct Case {
        const char *build;
        const char *model;
        bool writeable;
    } cases[] = {
        {"262", "pellam_ixp420_1hd", true},
        {"261", "kestrel_powerpc_m5x_2hd", true},
        {"261", "pellam_powerpc_1hd", false},
    };
    // Each row breaks one condition: build 262 is too new, kestrel_powerpc_m5x_2hd is not listed,
    // and pellam_powerpc_1hd lacks /writeable. No row sets the flag or writes /etc/kestinfo.conf.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.build) + " " + c.model);
        TearDown();
        SetUp();
        if (c.writeable) fs::create_directory("/writeable");
        describe_old(c.build, c.model);
        EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
        EXPECT_EQ(0, gblSaveWriteableConfig);
        EXPECT_FALSE(file_exists("/etc/kestinfo.conf"));
    }
}

TEST_F(WriteableLayoutTest, FailsWhenDefaultFsCannotBeRecorded) {
    fs::create_directory("/writeable");
    // A directory at /etc/kestinfo.conf keeps the default file system from being written.
    fs::create_directories("/etc/kestinfo.conf");
    describe_old("261", "pellam_powerpc_1hd");
    // 22 comes after the flag was set, and no version line is logged.
    EXPECT_EQ(22, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_TRUE(kest::log::captured_contains("can not set [defaultfs=reiserfs] to /etc/kestinfo.conf"));
    EXPECT_EQ(1, gblSaveWriteableConfig);
    EXPECT_FALSE(file_exists(kUPDTLogFile));
}

TEST_F(WriteableLayoutTest, FullWriteableFailsWithoutAMessage) {
    // A file system with no free block: the kernel's process information.
    fs::create_directory_symlink("/proc", "/writeable");
    describe_old("261");
    EXPECT_EQ(16, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_FALSE(file_exists(kUPDTMessageFile));
    EXPECT_EQ(1, gblSaveWriteableConfig);
    EXPECT_EQ("defaultfs=\"reiserfs\"\n", read_file("/etc/kestinfo.conf"));
}

}  // namespace
