/*
 * Checks how UPDTSetMigrationFlags turns an installed build number into migration fix-up flags,
 * and how the whole-system analysis applies the bond MTU rule. Each boolean flag is 1 for builds
 * up to and including its last build and 0 above it. giPhotoDbFix takes bit values over build
 * ranges, and gblCopyBondMTU also depends on the simulated network links and the recorded MTU
 * settings. The function only ever sets flags, so cases call clear_migration_flags before each new
 * build.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

#include "platform/sim/sim_devices_setup.hpp"
#include "updater/analysis/analyze_test_util.hpp"
#include "updater/migration/migration_flags.hpp"

using kest::testing::AnalyzeTest;
using kest::testing::clear_migration_flags;
using kest::testing::write_file;

namespace {

class AnalyzeMigrationFlagsTest : public AnalyzeTest {};

TEST_F(AnalyzeMigrationFlagsTest, EachFlagIsSetUpToItsLastBuild) {
    // One row per flag: the name for failure traces, the address of the global flag, and the
    // highest installed build that still needs the fix-up.
    struct Threshold {
        const char *name;
        int *flag;
        int last_build;
    } thresholds[] = {
        {"gblRemoveRcAtalk", &gblRemoveRcAtalk, 107},
        {"gblRemovePapdConf", &gblRemovePapdConf, 210},
        {"gblAddFtpAccounts", &gblAddFtpAccounts, 229},
        {"gblRemoveProfile", &gblRemoveProfile, 250},
        {"gblRemoveJumboFrameScript", &gblRemoveJumboFrameScript, 251},
        {"gblLowerMTUValue", &gblLowerMTUValue, 308},
        {"gblUpdateFTPPassivePortRange", &gblUpdateFTPPassivePortRange, 659},
        {"gblDropMediaServerDb", &gblDropMediaServerDb, 620},
        {"gblDumpPgsqlDatabases", &gblDumpPgsqlDatabases, 537},
        {"gblUpdateRsyncdConf", &gblUpdateRsyncdConf, 483},
        {"gblMoveMTUValue", &gblMoveMTUValue, 547},
        {"gblCheckRsyncdSecrets", &gblCheckRsyncdSecrets, 552},
        {"gblCheckSmmspGroup", &gblCheckSmmspGroup, 555},
        {"gblMigrateUsbBackup", &gblMigrateUsbBackup, 681},
        {"gblFixPhotoEaDirMode", &gblFixPhotoEaDirMode, 702},
        {"gblRewritePasswdHome", &gblRewritePasswdHome, 770},
        {"gblCreateUserConf", &gblCreateUserConf, 770},
        {"gblMigrateNetBackup", &gblMigrateNetBackup, 770},
        {"gblCreateMailvaneUsers", &gblCreateMailvaneUsers, 775},
        {"gblFixCodepage", &gblFixCodepage, 807},
        {"gblFixJpnLanguage", &gblFixJpnLanguage, 826},
    };
    // Each flag is probed on both sides of its boundary; for example, gblRemoveRcAtalk must be 1
    // after build 107 and 0 after build 108.
    for (const Threshold &t : thresholds) {
        SCOPED_TRACE(t.name);
        // Clearing first is needed because a flag set by an earlier call would otherwise survive
        // into the next expectation.
        clear_migration_flags();
        UPDTSetMigrationFlags(t.last_build);
        EXPECT_EQ(1, *t.flag);
        clear_migration_flags();
        UPDTSetMigrationFlags(t.last_build + 1);
        EXPECT_EQ(0, *t.flag);
    }
    // A very old build needs every fix-up at once; the analysis's own flags
    // are not among them.
    clear_migration_flags();
    UPDTSetMigrationFlags(1);
    for (const Threshold &t : thresholds) EXPECT_EQ(1, *t.flag) << t.name;
    EXPECT_EQ(0, gblSaveWriteableConfig);
    EXPECT_EQ(0, gblRecoverFISDirTable);
}

TEST_F(AnalyzeMigrationFlagsTest, PhotoDatabaseBitsFollowTheirBuildRanges) {
    // Pairs of build and expected bits at the range edges: 3 from 401 through 424, 2 from 425
    // through 481, and 0 at 400 and 482.
    const std::pair<int, int> cases[] = {{400, 0}, {401, 3}, {424, 3}, {425, 2}, {481, 2}, {482, 0}};
    for (auto [build, bits] : cases) {
        clear_migration_flags();
        UPDTSetMigrationFlags(build);
        EXPECT_EQ(bits, giPhotoDbFix) << build;
    }
}

TEST_F(AnalyzeMigrationFlagsTest, FlagsAreNeverCleared) {
    gblFixCodepage = 1;
    giPhotoDbFix = kUPDTPhotoDbFixColumns;
    // 450 lies in the range that yields 2 on a cleared value; the preset column bit is kept, not
    // replaced.
    UPDTSetMigrationFlags(450);
    EXPECT_EQ(1, gblFixCodepage);
    EXPECT_EQ(kUPDTPhotoDbFixColumns | kUPDTPhotoDbFixVideoTables, giPhotoDbFix);
    // 900 is above every last build, yet the flags set by the call for 450, such as
    // gblRewritePasswdHome (last build 770), stay 1.
    UPDTSetMigrationFlags(900);
    EXPECT_EQ(1, gblFixCodepage);
    EXPECT_EQ(1, gblRewritePasswdHome);
}

class BondMTUTest : public AnalyzeTest {
protected:
    // "eth0" enslaved to the up "bond0".
    static void bonded_system() {
        ASSERT_TRUE(kest::sim::setup_net_interface("", {.name = "eth0", .flags = IFF_UP | IFF_RUNNING | IFF_SLAVE}));
        ASSERT_TRUE(kest::sim::setup_net_interface(
            "", {.name = "bond0", .flags = IFF_UP | IFF_RUNNING | IFF_MASTER, .hwaddr = "00:11:32:00:00:02"}));
    }
};

// eth0 has an MTU of 9000 recorded and bond0 has none, so only the build decides: 842 copies it,
// 843 does not.
TEST_F(BondMTUTest, BondWithoutItsOwnMTUIsCopiedUpToBuild842) {
    bonded_system();
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\n");
    UPDTSetMigrationFlags(842);
    EXPECT_EQ(1, gblCopyBondMTU);

    clear_migration_flags();
    UPDTSetMigrationFlags(843);
    EXPECT_EQ(0, gblCopyBondMTU);
}

// Three setups that each keep gblCopyBondMTU at 0 for build 700, well inside the copying range.
TEST_F(BondMTUTest, NotCopiedWhenTheBondHasAnMTUOrIsNotTheOnlyLink) {
    bonded_system();
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\nbond0_mtu=\"1500\"\n");
    UPDTSetMigrationFlags(700);
    EXPECT_EQ(0, gblCopyBondMTU) << "the bond has its own setting";

    // A second link beside the bond.
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\n");
    ASSERT_TRUE(kest::sim::setup_net_interface("", {.name = "eth1", .hwaddr = "00:11:32:00:00:03"}));
    UPDTSetMigrationFlags(700);
    EXPECT_EQ(0, gblCopyBondMTU) << "two links";

    // A single link that is not a bond.
    TearDown();
    SetUp();
    ASSERT_TRUE(kest::sim::setup_net_interface("", {.name = "eth0"}));
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\n");
    UPDTSetMigrationFlags(700);
    EXPECT_EQ(0, gblCopyBondMTU) << "no bond";
}

TEST_F(BondMTUTest, TheAnalysisAppliesTheRuleOnlyWithInitrd) {
    bonded_system();
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\n");
    describe(kest::testing::roomy_system(), kest::testing::package_version());
    // With gblNoInitrd set, the analysis still returns 0 but skips the bond rule; with it cleared,
    // the same setup sets the flag.
    gblNoInitrd = 1;
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(0, gblCopyBondMTU);
    gblNoInitrd = 0;
    EXPECT_EQ(0, ErrUPDTIAnalyze_WholeSystem());
    EXPECT_EQ(1, gblCopyBondMTU);
}

}  // namespace
