/*
 * Tests the updater's backup-related fix-ups: the rsync daemon's config and secrets, the network
 * backup sets and their target folders, and the move of the old USB backup settings into a local
 * backup set with its schedule. Each test prepares files through the MigrationTest fixture and
 * runs one fix-up. It then inspects file contents, modes, directory listings and the captured log.
 * Failures are forced with a file-size limit or by leaving a file absent, and the original files
 * must survive them. The last test runs the fix-ups together through the pre-flash phase.
 */
#include <kest/backup.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"
#include "updater/migration/migrate_test_util.hpp"

using kest::testing::dir_entries;
using kest::testing::file_exists;
using kest::testing::MigrationTest;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::TextChange;
using kest::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr const char *kRsyncdConf = "/etc/rsyncd.conf";
constexpr const char *kSecrets = "/etc/rsyncd.secrets";
constexpr const char *kNetBkp = "/etc/kestnetbkp.conf";
constexpr const char *kNetBackupRoot = "/var/services/NetBackup";

// ---- rsyncd.conf ----

class RsyncdConfTest : public MigrationTest, public ::testing::WithParamInterface<TextChange> {};

TEST_P(RsyncdConfTest, NoChrootFollowsTheLockFile) {
    write_file(kRsyncdConf, GetParam().before);
    ::chmod(kRsyncdConf, 0600);
    // The file was set to 0600 before the call, so the 0644 check proves the fix-up sets the mode
    // itself.
    EXPECT_EQ(0, UpdateRsyncdConf());
    EXPECT_EQ(GetParam().after, read_file(kRsyncdConf));
    EXPECT_EQ(0644u, status_of(kRsyncdConf).st_mode & 07777);
}

// "use chroot = no" goes right after the first lock file line, with a newline added when that line
// ends the file. An active setting already present prevents the insertion, but a commented one
// does not. Without a lock file line nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Configurations, RsyncdConfTest,
    ::testing::Values(
        TextChange{"uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\n",
                       "uid = root\nlock file = /var/run/rsyncd.lock\nuse chroot = no\nlog file = /var/log/rsyncd.log\n"},
        TextChange{"lock file = /a\nlock file = /b\n", "lock file = /a\nuse chroot = no\nlock file = /b\n"},
        // the lock file line is the last one
        TextChange{"uid = root\nlock file = /a", "uid = root\nlock file = /a\nuse chroot = no\n"},
        TextChange{"use chroot = no\nlock file = /a\n", "use chroot = no\nlock file = /a\n"},
        // nowhere to put it: nothing added
        TextChange{"uid = root\n", "uid = root\n"},
        // a comment does not count as the setting
        TextChange{"# use chroot = no\nlock file = /a\n", "# use chroot = no\nlock file = /a\nuse chroot = no\n"}));

TEST_F(MigrationTest, RsyncdConfMissingFails) {
    // When rsyncd.conf is missing, the fix-up returns -1 and does not create the file.
    EXPECT_EQ(-1, UpdateRsyncdConf());
    EXPECT_FALSE(file_exists(kRsyncdConf));
}

// ---- rsyncd.secrets ----

class RsyncdSecretsTest : public MigrationTest {};

TEST_F(RsyncdSecretsTest, PasswordTextsBecomeBase64) {
    write_file(kSecrets,
               "bob:tbBob|cGFzcw==\n"    // base64 already
               "amy:tbAmy|abcde\n"       // five letters: the NUL is encoded, no padding
               "joe:tbJoe|abcdef\n"      // six letters: the NUL begins a group and ends the input
               "kim:tbKim|abcd\n"        // four letters are valid base64 text
               "no bar in this line\n"   // dropped
               "eve:tbEve|\n"            // empty password text
               "  \"al:tbAl|pw\"  \r\n"  // trimmed, quotes too; a group of two is not base64
               "\n");
    ::chmod(kSecrets, 0644);
    // Trace for amy: abcde plus its NUL is six bytes, which is two full base64 groups, giving
    // YWJjZGUA with no padding. al's value, trimmed to pw, is encoded with its NUL as cHcA. bob's
    // and kim's values are already base64 and stay as they are.
    ASSERT_EQ(0, CheckAndUpdateRsyncdSecrets());
    EXPECT_EQ("bob:tbBob|cGFzcw==\n"
              "amy:tbAmy|YWJjZGUA\n"
              "joe:tbJoe|YWJjZGVm\n"
              "kim:tbKim|abcd\n"
              "eve:tbEve|\n"
              "al:tbAl|cHcA\n",
              read_file(kSecrets));
    struct stat status = status_of(kSecrets);
    // The rewritten file is 0640, owned by uid 0 and gid 25, and its .tmp working copy is gone.
    EXPECT_EQ(0640u, status.st_mode & 07777);
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ(25u, status.st_gid);
    EXPECT_FALSE(file_exists("/etc/rsyncd.secrets.tmp"));
}

TEST_F(RsyncdSecretsTest, NoSecretReachesTheLog) {
    write_file(kSecrets, "amy:tbHash|abcde\nbob:tbHash|cGFzcw==\n");
    ASSERT_EQ(0, CheckAndUpdateRsyncdSecrets());
    bool debug_lines = false;
    for (const auto &entry : kest::log::captured()) {
        // Neither form of any password, nor the tb prefix, may appear in any entry. Only names and
        // lengths are logged, at debug level: amy's 5 letters are encoded to 8, and bob's value
        // decodes to 4.
        for (const char *secret : {"abcde", "YWJjZGUA", "cGFzcw==", "pass", "tbHash"})
            EXPECT_EQ(std::string::npos, entry.text.find(secret)) << entry.text;
        debug_lines = debug_lines || entry.priority == LOG_DEBUG;
    }
    EXPECT_TRUE(debug_lines);
    EXPECT_TRUE(kest::log::captured_contains("szAuth=amy, len=5"));
    EXPECT_TRUE(kest::log::captured_contains("szEncodePass len=8"));
    EXPECT_TRUE(kest::log::captured_contains("szDecodePass len=4"));
}

TEST_F(RsyncdSecretsTest, TooLongToEncodeIsKeptAsItWas) {
    const std::string password(1600, '!');
    // A 1600-character password cannot be encoded. Its line is kept as written, the next line is
    // still converted and the call still returns 0. The log names only the account, big.
    write_file(kSecrets, "big:tb|" + password + "\nsmall:tb|abcde\n");
    ASSERT_EQ(0, CheckAndUpdateRsyncdSecrets());
    EXPECT_EQ("big:tb|" + password + "\nsmall:tb|YWJjZGUA\n", read_file(kSecrets));
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp (CheckAndUpdateRsyncdSecrets):"));
    EXPECT_TRUE(kest::log::captured_contains(" SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [big]"));
}

TEST_F(RsyncdSecretsTest, FailedWriteLeavesSecretsAsTheyWere) {
    std::string original;
    // Three hundred lines overrun the 1024-byte limit while the .tmp file is written. The call
    // returns -1, the original is untouched and the .tmp file is removed.
    for (int i = 0; i < 300; ++i) original += "user" + std::to_string(i) + ":tb|secret" + std::to_string(i) + "\n";
    write_file(kSecrets, original);
    {
        kest::testing::FileSizeLimit limit(1024);
        EXPECT_EQ(-1, CheckAndUpdateRsyncdSecrets());
    }
    EXPECT_EQ(original, read_file(kSecrets));
    EXPECT_FALSE(file_exists("/etc/rsyncd.secrets.tmp"));
    EXPECT_TRUE(kest::log::captured_contains(" write /etc/rsyncd.secrets.tmp failed! errno=27/"));
}

TEST_F(RsyncdSecretsTest, MissingSecretsFail) {
    // A missing secrets file fails with errno 2 and creates no .tmp file.
    EXPECT_EQ(-1, CheckAndUpdateRsyncdSecrets());
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp (CheckAndUpdateRsyncdSecrets):"));
    EXPECT_TRUE(kest::log::captured_contains(" fail to open [/etc/rsyncd.secrets]! errno=2/"));
    EXPECT_FALSE(file_exists("/etc/rsyncd.secrets.tmp"));
}

TEST_F(RsyncdSecretsTest, LeftoverTemporaryFileIsNotTrusted) {
    // A leftover .tmp file with other content and mode 0666 is discarded. Only the converted
    // secrets remain, and the final mode is still 0640.
    write_file("/etc/rsyncd.secrets.tmp", "stale:x|old\n");
    ::chmod("/etc/rsyncd.secrets.tmp", 0666);
    write_file(kSecrets, "amy:tb|abcde\n");
    ASSERT_EQ(0, CheckAndUpdateRsyncdSecrets());
    EXPECT_EQ("amy:tb|YWJjZGUA\n", read_file(kSecrets));
    EXPECT_EQ(0640u, status_of(kSecrets).st_mode & 07777);
}

// ---- network backup sets ----

std::map<std::string, std::string> section(const char *name) {
    // Reads one section of the network backup file and keeps the five listed keys it finds. A
    // missing key is absent from the map rather than empty, and an unreadable section fails the
    // EXPECT_GE.
    kest::testing::TestMap map({});
    EXPECT_GE(KLIBFileGetSection(kNetBkp, name, map.ref()), 0);
    std::map<std::string, std::string> entries;
    for (const char *key : {"bkp_shares", "bkp_ip", "server_pass", "vendor_opt", "incrbkp"}) {
        const char *value = SzKLIBSzHashGetValue(map.get(), key);
        if (value != nullptr) entries[key] = value;
    }
    return entries;
}

TEST_F(MigrationTest, NetworkSetsBackUpTheirOwnShare) {
    write_file(kNetBkp,
               "[daily]\n\tbkp_shares=\"music,photo\"\n\tbkp_ip=\"10.0.0.2\"\n\tserver_pass=\"pw\"\n"
               "\tvendor_opt=\"on\"\n\tincrbkp=\"1\"\n"
               "[weekly]\n\tbkp_ip=\"10.0.0.3\"\n");
    UPDTMigrateNetBackupConf();
    // daily's share list is replaced by its own name and its other keys are kept. weekly had no
    // share list and gains one equal to its name. There are still two sections, and nothing is
    // logged.
    EXPECT_EQ((std::map<std::string, std::string>{{"bkp_shares", "daily"},
                                                  {"bkp_ip", "10.0.0.2"},
                                                  {"server_pass", "pw"},
                                                  {"vendor_opt", "on"},
                                                  {"incrbkp", "1"}}),
              section("daily"));
    EXPECT_EQ("weekly", section("weekly")["bkp_shares"]);
    EXPECT_EQ(2, KESTBackupConfSectionCount(kNetBkp));
    EXPECT_TRUE(kest::log::captured().empty());
}

TEST_F(MigrationTest, NoNetworkSetsIsNothingToDo) {
    UPDTMigrateNetBackupConf();
    // With no network backup file, the fix-up creates none and logs nothing.
    EXPECT_FALSE(file_exists(kNetBkp));
    EXPECT_TRUE(kest::log::captured().empty());
}

// ---- network backup targets ----

class NetBackupTargetsTest : public MigrationTest {
protected:
    // Gives the path of a target folder under the NetBackup root.
    static std::string target(const std::string &name) { return std::string(kNetBackupRoot) + "/" + name; }
    // Creates a target folder, optionally with a configbackup.dss reading "config of" plus the
    // name, and optionally with an @app folder.
    static void make_target(const std::string &name, bool config, bool app) {
        fs::create_directories(target(name));
        if (config) write_file(target(name) + "/configbackup.dss", "config of " + name);
        if (app) fs::create_directory(target(name) + "/@app");
    }
};

TEST_F(NetBackupTargetsTest, ConfigurationsMoveIntoTheAppFolder) {
    make_target("with_app", true, true);
    make_target("without_app", true, false);
    make_target("no_config", false, false);
    write_file(target("plain_file"), "not a target");
    ::umask(022);
    UPDTMoveNetBackupConfigs();

    // Both targets end up with only @app, which holds the moved config, whether or not @app
    // existed before.
    EXPECT_EQ(std::vector<std::string>({"@app"}), dir_entries(target("with_app")));
    EXPECT_EQ("config of with_app", read_file(target("with_app") + "/@app/configbackup.dss"));
    EXPECT_EQ(std::vector<std::string>({"@app"}), dir_entries(target("without_app")));
    EXPECT_EQ("config of without_app", read_file(target("without_app") + "/@app/configbackup.dss"));
    // The @app folder made for without_app is 0777 even though the umask is 022, so the fix-up
    // sets its mode explicitly.
    EXPECT_EQ(0777u, status_of(target("without_app") + "/@app").st_mode & 07777);
    // A target without a config stays empty, and a plain file at the top level is left alone.
    EXPECT_TRUE(dir_entries(target("no_config")).empty());
    EXPECT_EQ("not a target", read_file(target("plain_file")));
}

TEST_F(NetBackupTargetsTest, TargetNamesStayOneWord) {
    // Whatever a name could run would leave "injected" in the working folder.
    const std::string names[] = {"two words", "x;touch injected", "$(touch injected)", "it's", "`touch injected`",
                                 "a\"b", "-rf"};
    for (const std::string &name : names) make_target(name, true, false);
    const fs::path saved = fs::current_path();
    // Running from own_dir() means any command started from a name would create "injected" there.
    // The empty listing afterwards, together with each config found at its new place, shows every
    // name was used literally, including one starting with a dash.
    fs::current_path(own_dir());
    UPDTMoveNetBackupConfigs();
    fs::current_path(saved);
    for (const std::string &name : names)
        EXPECT_EQ("config of " + name, read_file(target(name) + "/@app/configbackup.dss")) << name;
    EXPECT_TRUE(dir_entries(own_dir()).empty());
}

TEST_F(NetBackupTargetsTest, NoNetBackupFolderIsNothingToDo) {
    UPDTMoveNetBackupConfigs();
    // Without the NetBackup folder, nothing is created and nothing is logged.
    EXPECT_FALSE(file_exists(kNetBackupRoot));
    EXPECT_TRUE(kest::log::captured().empty());
}

// ---- the USB backup ----

constexpr const char *kLocalBkp = "/etc/kestlocalbkp.conf";
constexpr const char *kKestInfo = "/etc/kestinfo.conf";
const std::string kOtherJob = "0\t3\t*\t*\t*\troot\t/usr/bin/true\n";
// This is the old schedule line. kMovedJob keeps its time fields but runs the local set
// MyBackupSet, and kOtherJob must stay untouched.
const std::string kUsbJob = "30\t2\t*\t*\t1,3\troot\t/usr/kest/bin/kestusbbkp\n";
const std::string kMovedJob = "30\t2\t*\t*\t1,3\troot\t/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"\n";

// The captured system log, for failure messages.
std::string log_text() {
    std::string text;
    for (const auto &entry : kest::log::captured()) text += entry.text + "\n";
    return text;
}

// The keys of the set "MyBackupSet" as stored.
std::map<std::string, std::string> usb_set() {
    kest::testing::TestMap map({});
    // Returns an empty map when the set cannot be read, so a missing set never equals an expected
    // one.
    if (KLIBFileGetSection(kLocalBkp, "MyBackupSet", map.ref()) < 0) return {};
    std::map<std::string, std::string> entries;
    for (const char *key : {"dest_type", "incrbkp", "dest_id", "dest_share", "bkp_shares", "bkp_apps",
                            "last_bkp_time", "last_bkp_result"}) {
        const char *value = SzKLIBSzHashGetValue(map.get(), key);
        if (value != nullptr) entries[key] = value;
    }
    return entries;
}

struct UsbBackupCase {
    const char *label;
    // The old keys in /etc/kestinfo.conf; an empty string means the USB backup was never
    // configured.
    std::string usb_keys;  // the old keys in /etc/kestinfo.conf
    std::string crontab;
    std::string shares, last_time;
    std::string crontab_after;
};

void PrintTo(const UsbBackupCase &c, std::ostream *out) { *out << c.label; }

class UsbBackupTest : public MigrationTest, public ::testing::WithParamInterface<UsbBackupCase> {
protected:
    void SetUp() override {
        MigrationTest::SetUp();
        // Without maxshares in the defaults file, nothing is migrated, as a test below shows.
        write_file("/etc.defaults/kestinfo.conf", "maxshares=\"256\"\n");
        // The share database reads the accounts the shares name.
        write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        write_file("/etc/shadow", "");
        write_file("/usr/kest/etc/private/smbpasswd", "");
        write_file("/etc/group", "users:x:100:\n");
        write_file("/etc/group_desc", "");
        // The shares are listed out of order, and usbshare1 lies on a USB volume.
        write_file("/usr/kest/etc/smb.conf",
                   "[global]\n\tworkgroup = WORKGROUP\n"
                   "[c]\n\tpath = /volume1/c\n[a]\n\tpath = /volume1/a\n"
                   "[usbshare1]\n\tpath = /volumeUSB1/usbshare\n[b]\n\tpath = /volume1/b\n");
    }
};

TEST_P(UsbBackupTest, BecomesTheLocalSetMyBackupSet) {
    const UsbBackupCase &c = GetParam();
    write_file(kKestInfo, "hostname=\"kest\"\n" + c.usb_keys);
    write_file("/etc/crontab", c.crontab);
    UPDTMigrateUsbBackup();
    // dest_id and the result come from the old keys, and last_bkp_time is derived from the id:
    // 20070315143000 gives "2007/03/15 14:30".
    EXPECT_EQ((std::map<std::string, std::string>{{"dest_type", "usbbkp"},
                                                  {"incrbkp", "0"},
                                                  {"dest_id", c.usb_keys.empty() ? "" : "20070315143000-1"},
                                                  {"dest_share", "usbbackup"},
                                                  {"bkp_shares", c.shares},
                                                  {"bkp_apps", ""},
                                                  {"last_bkp_time", c.last_time},
                                                  {"last_bkp_result", c.usb_keys.empty() ? "" : "Succeeded"}}),
              usb_set())
        << log_text();
    // The old USB keys are removed, leaving only hostname.
    EXPECT_EQ("hostname=\"kest\"\n", read_file(kKestInfo));
    EXPECT_EQ(c.crontab_after, read_file("/etc/crontab"));
}

// With an empty share list, the set backs up the volume shares sorted as a,b,c and leaves out
// usbshare1. The moved line follows the other job whatever their order was. A USB backup that was
// never configured still yields a set, with empty id, time and result, and an unchanged crontab.
INSTANTIATE_TEST_SUITE_P(
    OldSettings, UsbBackupTest,
    ::testing::Values(
        UsbBackupCase{"shares and schedule",
                      "usbbkpshares=\"music,photo\"\nusbbkpid=\"20070315143000-1\"\nusbbkpresult=\"Succeeded\"\n",
                      kOtherJob + kUsbJob, "music,photo", "2007/03/15 14:30", kOtherJob + kMovedJob},
        UsbBackupCase{"no share list",
                      "usbbkpshares=\"\"\nusbbkpid=\"20070315143000-1\"\nusbbkpresult=\"Succeeded\"\n",
                      kUsbJob + kOtherJob, "a,b,c", "2007/03/15 14:30", kOtherJob + kMovedJob},
        UsbBackupCase{"never configured, no schedule", "", kOtherJob, "a,b,c", "", kOtherJob}));

TEST_F(UsbBackupTest, ExistingLocalBackupFileMeansNothingToMigrate) {
    const std::string kestinfo = "usbbkpshares=\"a\"\nusbbkpid=\"20070315143000-1\"\n";
    write_file(kKestInfo, kestinfo);
    write_file("/etc/crontab", kUsbJob);
    write_file(kLocalBkp, "");
    // An existing local backup file, even an empty one, stops the migration. The file, the old
    // keys and the old schedule line all stay as they were.
    UPDTMigrateUsbBackup();
    EXPECT_EQ("", read_file(kLocalBkp));
    EXPECT_EQ(kestinfo, read_file(kKestInfo));
    EXPECT_EQ(kUsbJob, read_file("/etc/crontab"));
}

TEST_F(UsbBackupTest, ScheduleThatCannotBeMovedStaysWhereItWas) {
    // The crontab cannot grow; the set and the key removals still fit.
    std::string crontab;
    while (crontab.size() < 3000) crontab += kOtherJob;
    crontab += kUsbJob;
    write_file(kKestInfo, "usbbkpshares=\"a\"\n");
    write_file("/etc/crontab", crontab);
    {
        // The limit is 8 bytes above the crontab's size, and the moved line is more than 8 bytes
        // longer than the old one.
        kest::testing::FileSizeLimit limit(crontab.size() + 8);
        UPDTMigrateUsbBackup();
    }
    EXPECT_EQ("a", usb_set()["bkp_shares"]);
    EXPECT_EQ(crontab, read_file("/etc/crontab"));
    // The set is still written and the crontab keeps the old line, while the failed move is logged
    // with the new command.
    EXPECT_TRUE(kest::log::captured_contains(" KESTScheduleSet() failed!! szCmd=[/usr/kest/bin/kestlocalbkp -a \"MyBackupSet\"]"));
}

TEST_F(UsbBackupTest, WithoutTheShareLimitNothingIsMigrated) {
    write_file("/etc.defaults/kestinfo.conf", "");
    write_file(kKestInfo, "usbbkpshares=\"a\"\n");
    // Without the share limit, no local backup file is made and the old keys stay.
    UPDTMigrateUsbBackup();
    EXPECT_FALSE(file_exists(kLocalBkp));
    EXPECT_EQ("usbbkpshares=\"a\"\n", read_file(kKestInfo));
}

// ---- through the pre-flash phase ----

TEST_F(MigrationTest, PreFlashPhaseRunsTheBackupFixups) {
    // Sets the fix-up flags for build 480. Because the local backup file exists, the USB step has
    // nothing to migrate. Each other fix-up's result is checked: the chroot line, the encoded
    // secret, admin in smmsp, the set's share name and the moved config.
    kest::testing::set_flags_for_build(480);
    write_file("/etc/kestinfo.conf", "hostname=\"kest\"\n");
    write_file(kRsyncdConf, "lock file = /a\n");
    write_file(kSecrets, "amy:tb|abcde\n");
    write_file("/etc/group", "root:x:0:\nsmmsp:x:25:nobody\n");
    write_file(kNetBkp, "[daily]\n\tbkp_shares=\"a\"\n");
    write_file("/etc/kestlocalbkp.conf", "");  // the USB backup was migrated already
    fs::create_directories(std::string(kNetBackupRoot) + "/t");
    write_file(std::string(kNetBackupRoot) + "/t/configbackup.dss", "c");

    EXPECT_EQ(0, UPDTPreFlashFixups());
    EXPECT_EQ("lock file = /a\nuse chroot = no\n", read_file(kRsyncdConf));
    EXPECT_EQ("amy:tb|YWJjZGUA\n", read_file(kSecrets));
    EXPECT_EQ("root:x:0:\nsmmsp:x:25:admin,nobody\n", read_file("/etc/group"));
    EXPECT_EQ("daily", section("daily")["bkp_shares"]);
    EXPECT_EQ("c", read_file(std::string(kNetBackupRoot) + "/t/@app/configbackup.dss"));
}

}  // namespace
