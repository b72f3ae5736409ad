/*
 * Drives the configuration pass UPDTUpdateConfig against files each test lays out, with migration
 * flags set one by one or, through set_flags_for_build, as the package analysis sets them for an
 * installed build; one test also runs the pre-flash and media fix-ups first, in the order of a
 * real update. Each test then checks what the pass left on disk, its return value and what it
 * logged. The crontab filter, the MTU and bond steps, the FTP accounts and the saving of the
 * writeable configuration are each checked through the file they rewrite. MigrationTest starts
 * every test with all flags cleared and the volume /volume1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_test_util.hpp"

using kest::testing::file_exists;
using kest::testing::MigrationTest;
using kest::testing::read_file;
using kest::testing::set_flags_for_build;
using kest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Files that per-build steps remove; the recent-build test expects every one to survive, and
// saving the writeable configuration removes the last two.
const char *const kObsoleteFiles[] = {
    "/usr/kest/etc/rc.atalk", "/usr/kest/etc/papd.conf", "/etc/profile", "/usr/kest/etc/rc.d/S78JumboFrame.sh",
    "/etc/rc",                "/etc/fstab",
};

// Any crontab line holding vacuumdb is dropped by the pass, not only this exact line, as the tests
// below show.
const std::string kVacuumLine = "0 3 * * * root /usr/kest/pgsql/bin/vacuumdb -a -z\n";
const std::string kLogPageLine = "0 * * * * root /bin/rm -f /var/log/*.html\n";
// A line the filter keeps; filtered tables are compared against it.
const std::string kBackupLine = "5 1 * * * root /usr/kest/bin/kestlocalbkp -a \"daily\"\n";

class UpdateConfigTest : public MigrationTest {};

// Lays out something for every flagged step and checks that only the steps run on every build
// changed anything: two files removed and two crontab lines dropped.
TEST_F(UpdateConfigTest, RecentBuildRunsOnlyTheStepsForEveryBuild) {
    for (const char *path : kObsoleteFiles) write_file(path, "old\n");
    write_file("/usr/kest/etc/manutil.conf", "x\n");
    write_file("/usr/kest/etc/php.ini", "x\n");
    write_file("/etc/crontab", kVacuumLine + kBackupLine + kLogPageLine);
    // An old MTUValue, Japanese language and codepage, and FTP ports: each would be rewritten if
    // its step ran, so a byte-equal file afterwards shows that none did.
    const std::string kestinfo =
        "MTUValue=\"9000\"\neth0_mtu=\"1500\"\nlanguage=\"jpn\"\ncodepage=\"932\"\n"
        "ftplowport=\"55536\"\nftphighport=\"55899\"\n";
    write_file("/etc/kestinfo.conf", kestinfo);
    // Clears every flag, then sets exactly what the analysis sets for build 843, which leaves none
    // of the steps for the files above.
    set_flags_for_build(843);

    EXPECT_EQ(0, UPDTPreFlashFixups());
    UPDTMediaFixups();
    // Each of the three calls must report success for the checks below to mean anything.
    EXPECT_EQ(0, UPDTUpdateConfig());

    for (const char *path : kObsoleteFiles) EXPECT_TRUE(file_exists(path)) << path;
    // manutil.conf and php.ini go whatever the flags are.
    EXPECT_FALSE(file_exists("/usr/kest/etc/manutil.conf"));
    EXPECT_FALSE(file_exists("/usr/kest/etc/php.ini"));
    EXPECT_EQ(kBackupLine, read_file("/etc/crontab"));
    EXPECT_EQ(kestinfo, read_file("/etc/kestinfo.conf"));
    // None of the three calls logged anything.
    EXPECT_TRUE(kest::log::captured().empty());
}

// The two lines go as `grep -v` would drop them (the star of the log-page
// line literal, its dot any character); the table keeps its mode, and one
// with nothing to drop is not rewritten at all.
TEST_F(UpdateConfigTest, CrontabLosesExactlyTheObsoleteLines) {
    // Kept: after the star the pattern needs one character and then html, and .htm ends too early.
    const std::string look_alike = "1 * * * * root /bin/rm -f /var/log/*.htm\n";
    // Dropped: the x sits where the pattern's dot matches any character.
    const std::string other_page = "2 * * * * root /bin/rm -f /var/log/*xhtml\n";
    // The last line has no newline and still goes for holding vacuumdb; only the backup line and
    // the look-alike remain.
    write_file("/etc/crontab", kBackupLine + kVacuumLine + look_alike + other_page + "7 7 * * * root vacuumdb");
    ::chmod("/etc/crontab", 0600);
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ(kBackupLine + look_alike, read_file("/etc/crontab"));
    // The 0600 mode set before the pass must survive the rewrite.
    struct stat table {};
    ASSERT_EQ(0, ::stat("/etc/crontab", &table));
    EXPECT_EQ(0600u, table.st_mode & 07777);

    // A table with nothing to drop: its inode is taken before the pass and compared after, so
    // replacing it by a new file would show.
    write_file("/etc/crontab", kBackupLine + "no newline at the end");
    ASSERT_EQ(0, ::stat("/etc/crontab", &table));
    EXPECT_EQ(0, UPDTUpdateConfig());
    struct stat after {};
    ASSERT_EQ(0, ::stat("/etc/crontab", &after));
    EXPECT_EQ(table.st_ino, after.st_ino) << "nothing to drop, nothing rewritten";
    EXPECT_EQ(kBackupLine + "no newline at the end", read_file("/etc/crontab"));
}

TEST_F(UpdateConfigTest, FilesAlreadyGoneAreFine) {
    // The removal flags are set but none of their files exist; the pass neither fails nor logs.
    gblRemoveRcAtalk = gblRemovePapdConf = gblRemoveProfile = gblRemoveJumboFrameScript = 1;
    gblSaveWriteableConfig = 0;
    write_file("/etc/crontab", kBackupLine);

    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_TRUE(kest::log::captured().empty());
}

// Refused removals make the pass return -1, yet the later steps still run and each failure is
// logged with its errno.
TEST_F(UpdateConfigTest, FailedRemovalFailsThePassButEveryStepRuns) {
    gblRemoveRcAtalk = gblRemovePapdConf = gblRemoveProfile = 1;
    for (const char *path : {"/usr/kest/etc/rc.atalk", "/usr/kest/etc/papd.conf", "/etc/profile"})
        write_file(path, "old\n");
    write_file("/etc/crontab", kVacuumLine + kBackupLine);
    ::chmod("/etc/crontab", 0644);

    // Root removes anything: the pass runs as an ordinary user, for whom the
    // root-owned folders refuse removals with a permission error.
    pid_t child = ::fork();
    // The child runs the pass and reports only through its exit code; the parent checks the files
    // after waiting for it.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, since once setuid gives up root the group can no
        // longer be changed; _exit skips the forked test runner's atexit handlers and static
        // destructors.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int result = UPDTUpdateConfig();
        // The later steps still ran; the crontab filter, which cannot
        // replace root's table here, does not count.
        bool logged =
            kest::log::captured_contains("updater.cpp:") &&
            kest::log::captured_contains(
                "(UPDTUpdateConfig) Failed to update [/usr/kest/etc/rc.atalk], errno=(13)[Permission denied]") &&
            kest::log::captured_contains(
                "(UPDTUpdateConfig) Failed to update [/usr/kest/etc/papd.conf], errno=(13)[Permission denied]") &&
            kest::log::captured_contains(
                "(UPDTUpdateConfig) Failed to remove /etc/profile, errno=(13)[Permission denied]");
        ::_exit(result == -1 ? (logged ? 0 : 2) : 1);
    }
    int status = 0;
    // The child's code counts only when waitpid returns this child and the child exited rather
    // than being killed.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: pass did not fail, 2: messages missing, 10: cannot drop root";
    // Back in the parent: the refused removal left the file in place.
    EXPECT_TRUE(file_exists("/usr/kest/etc/rc.atalk"));
    // The child could not replace the crontab, so both lines are still there.
    EXPECT_EQ(kVacuumLine + kBackupLine, read_file("/etc/crontab"));
}

// With the flag set, /etc/rc and /etc/fstab are removed and the contents of /writeable/configs and
// /writeable/logs are copied flat into s@vedconfig on the volume.
TEST_F(UpdateConfigTest, SavesTheWriteableConfiguration) {
    gblSaveWriteableConfig = 1;
    write_file("/etc/rc", "old\n");
    write_file("/etc/fstab", "old\n");
    write_file("/writeable/configs/smb.conf", "[global]\n");
    write_file("/writeable/logs/messages", "boot\n");

    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_FALSE(file_exists("/etc/rc"));
    EXPECT_FALSE(file_exists("/etc/fstab"));
    EXPECT_EQ("[global]\n", read_file("/volume1/s@vedconfig/smb.conf"));
    EXPECT_EQ("boot\n", read_file("/volume1/s@vedconfig/messages"));
    // The test removes the /writeable tree it made, so later tests start without it.
    fs::remove_all("/writeable");
}

TEST_F(UpdateConfigTest, FailedCopyOfTheWriteableConfigurationCounts) {
    gblSaveWriteableConfig = 1;

    // Nothing under /writeable: the cp command's globs match nothing, cp fails and the pass
    // returns -1.
    EXPECT_EQ(-1, UPDTUpdateConfig());
    EXPECT_TRUE(kest::log::captured_contains(
        "(UPDTUpdateConfig) Failed to execute szCmd=[/bin/cp -a /writeable/configs/* /writeable/logs/* "
        "/volume1/s@vedconfig], errno=("));
    // s@vedconfig is made without a mkdir command, and it exists even though the copy into it
    // failed.
    EXPECT_FALSE(kest::log::captured_contains("szCmd=[/bin/mkdir"));
    EXPECT_TRUE(fs::is_directory("/volume1/s@vedconfig"));
}

TEST_F(UpdateConfigTest, VolumePathStaysOneWordOfTheCommands) {
    gblSaveWriteableConfig = 1;
    // A volume path holding a space and a semicolon must reach the commands as one argument.
    std::snprintf(gszVolume, sizeof gszVolume, "/volume1/v x;touch /tmp/pwned");
    write_file("/writeable/configs/smb.conf", "[global]\n");
    write_file("/writeable/logs/messages", "boot\n");

    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("[global]\n", read_file("/volume1/v x;touch /tmp/pwned/s@vedconfig/smb.conf"));
    // Nothing after the semicolon ran as a command, and the path was not split at the space, which
    // would have made /volume1/v.
    EXPECT_FALSE(file_exists("/tmp/pwned"));
    EXPECT_FALSE(file_exists("/volume1/v"));
    fs::remove_all("/writeable");
}

TEST_F(UpdateConfigTest, CrontabWhoseEveryLineIsVacuumdbEndsEmpty) {
    // Both lines hold vacuumdb, the second with other options: the table ends empty but still
    // exists.
    write_file("/etc/crontab", kVacuumLine + "30 4 * * 0 root /usr/kest/pgsql/bin/vacuumdb --full\n");

    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_TRUE(file_exists("/etc/crontab"));
    EXPECT_EQ("", read_file("/etc/crontab"));
}

// The filter must not write through a link planted at the temporary name, must keep the table's
// mode and must leave no temporary file behind.
TEST_F(UpdateConfigTest, CrontabFilterKeepsOtherLinesAndIgnoresPlantedLinks) {
    write_file("/etc/crontab", kVacuumLine + kBackupLine + kLogPageLine);
    // Someone plants the name an unsafe filter would write through.
    write_file("/etc/victim", "untouched\n");
    fs::create_symlink("/etc/victim", "/tmp/crontab_tmp");
    // With umask 022 the rewritten table is expected at 0644; the test's previous mask is put back
    // right after the pass.
    mode_t mask = ::umask(022);

    EXPECT_EQ(0, UPDTUpdateConfig());
    ::umask(mask);

    EXPECT_EQ(kBackupLine, read_file("/etc/crontab"));
    EXPECT_EQ(0644u, kest::testing::status_of("/etc/crontab").st_mode & 07777);
    EXPECT_EQ("untouched\n", read_file("/etc/victim"));
    // The planted link is still a link, neither replaced nor removed.
    EXPECT_TRUE(fs::is_symlink("/tmp/crontab_tmp"));
    // No name in /tmp holds crontab_tmp. after the pass.
    for (const auto &entry : fs::directory_iterator("/tmp"))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find("crontab_tmp.")) << entry.path();
    EXPECT_TRUE(kest::log::captured().empty());
}

TEST_F(UpdateConfigTest, UnreadableCrontabIsNotReplaced) {
    // A failing grep has written nothing useful; the table must survive.
    fs::create_directories("/etc/crontab");

    // A directory in place of the crontab makes both filters fail; each failure is logged, the
    // pass still returns 0 and the directory stays as it was.
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_TRUE(fs::is_directory("/etc/crontab"));
    EXPECT_TRUE(fs::is_empty("/etc/crontab"));
    EXPECT_TRUE(kest::log::captured_contains(") Failed to remove vacuumdb from crontab."));
    // The logged pattern shows the star escaped with a backslash.
    EXPECT_TRUE(kest::log::captured_contains(") Failed to remove \"rm -f /var/log/\\*.html\" from crontab."));
}

// One MTU rewrite: the MTUValue before and the eth0_mtu it becomes.
struct MtuCase {
    const char *old_value;
    const char *new_value;
};

// Names each parameterised case by its old value in the test output.
void PrintTo(const MtuCase &c, std::ostream *out) { *out << c.old_value; }

class MtuTest : public UpdateConfigTest, public ::testing::WithParamInterface<MtuCase> {};

// Build 300 turns MTUValue into eth0_mtu at the same place after hostname; the return value is not
// checked here.
TEST_P(MtuTest, Build300LowersAndMovesTheMtu) {
    write_file("/etc/kestinfo.conf", std::string("hostname=\"kest\"\nMTUValue=\"") + GetParam().old_value + "\"\n");
    set_flags_for_build(300);

    UPDTUpdateConfig();
    EXPECT_EQ(std::string("hostname=\"kest\"\neth0_mtu=\"") + GetParam().new_value + "\"\n",
              read_file("/etc/kestinfo.conf"));
}

// 9000 becomes 8000 and 4074 becomes 4000, while 1500 and 90000 carry over unchanged.
INSTANTIATE_TEST_SUITE_P(Values, MtuTest,
                         ::testing::Values(MtuCase{"9000", "8000"}, MtuCase{"4074", "4000"},
                                           MtuCase{"1500", "1500"}, MtuCase{"90000", "90000"}));

TEST_F(UpdateConfigTest, Build500WithoutMtuValueWritesNothing) {
    const std::string kestinfo = "hostname=\"kest\"\nMTUValue=\n";
    write_file("/etc/kestinfo.conf", kestinfo);
    gblMoveMTUValue = 1;

    // The key with no value is removed and no eth0_mtu is written; the pass still returns 0.
    EXPECT_EQ(0, UPDTUpdateConfig());
    // The key without a value is not an MTU; only the key itself goes.
    EXPECT_EQ("hostname=\"kest\"\n", read_file("/etc/kestinfo.conf"));
}

// When the eth0_mtu line cannot be added, MTUValue is not removed either and the failure is
// logged.
TEST_F(UpdateConfigTest, MtuThatCannotMoveStaysWhereItWas) {
    const std::string kestinfo = "hostname=\"kest\"\nMTUValue=\"9000\"\n";
    write_file("/etc/kestinfo.conf", kestinfo);
    gblMoveMTUValue = 1;
    {
        // Room for the file as it is, not for one more line.
        kest::testing::FileSizeLimit limit(kestinfo.size());
        // The limit ends with the block, before the file is read back.
        UPDTUpdateConfig();
    }
    EXPECT_TRUE(kest::log::captured_contains(") Failed to update MTUValue in /etc/kestinfo.conf."));
    EXPECT_EQ(kestinfo, read_file("/etc/kestinfo.conf"));
}

TEST_F(UpdateConfigTest, BondGetsTheEthernetMtu) {
    write_file("/etc/kestinfo.conf", "eth0_mtu=\"8000\"\n");
    gblCopyBondMTU = 1;
    EXPECT_EQ(0, UPDTUpdateConfig());
    // bond0_mtu takes eth0_mtu's value and is appended after it.
    EXPECT_EQ("eth0_mtu=\"8000\"\nbond0_mtu=\"8000\"\n", read_file("/etc/kestinfo.conf"));
}

TEST_F(UpdateConfigTest, BondWithoutEthernetMtuStaysUnset) {
    write_file("/etc/kestinfo.conf", "hostname=\"kest\"\n");
    gblCopyBondMTU = 1;
    // Without eth0_mtu nothing is copied and the file is unchanged.
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("hostname=\"kest\"\n", read_file("/etc/kestinfo.conf"));
}

TEST_F(UpdateConfigTest, FailedFtpAccountsFailThePass) {
    write_file("/etc/group", "root:x:0:\n");
    write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    fs::create_directory("/etc/shadow");  // the shadow line cannot be added
    gblAddFtpAccounts = 1;
    // The ftp group line is added before the shadow line fails; the pass returns -1 and the group
    // file keeps the new line at its top.
    EXPECT_EQ(-1, UPDTUpdateConfig());
    EXPECT_TRUE(kest::log::captured_contains(") Failed to KLIBFileAddLine in to /etc/shadow."));
    EXPECT_TRUE(kest::log::captured_contains(") Failed to add ftp user/group."));
    EXPECT_EQ("ftp:x:21:nobody,ftp,nobody\nroot:x:0:\n", read_file("/etc/group"));
}

}  // namespace
