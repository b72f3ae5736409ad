// Every migration flag the package analysis can set has a step that runs
// when it is set and only then: each flag alone, with and without it, on a
// configuration where its step leaves a trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kest/file.h>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_test_util.hpp"
#include "updater/migration/migration_flags.hpp"

using kest::testing::file_exists;
using kest::testing::MigrationTest;
using kest::testing::read_file;
using kest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The three entry points a flag's step can belong to; run() maps each one to its function.
enum class Phase { kPreFlash, kMedia, kUpdatePass };

// One row per migration flag: its name for failure messages, the global it sets, the phase that
// runs it, setup that gives the step something to change, and a check for the trace the step
// leaves.
struct StepRow {
    const char *flag_name;
    int *flag;
    Phase phase;
    std::function<void()> arrange;
    // Receives the phase's return code, which only the FIS row uses; true means the step ran.
    std::function<bool(int phase_result)> ran;
};

// Reads a kestinfo.conf value. A failed or empty read gives an empty string, so a check comparing
// against a value just fails.
std::string key(const char *name) {
    char value[256] = "";
    return KLIBFileGetKeyValue("/etc/kestinfo.conf", name, value, sizeof value, 0) > 0 ? value : "";
}

// Returns false when the file is absent, so a step that never created the file counts as not run.
bool has_line(const char *file, const char *line) {
    return kest::testing::file_exists(file) && read_file(file).find(line) != std::string::npos;
}

// Returns the permission bits of path, or 0 when stat fails, which never equals the 0777 the photo
// check wants.
mode_t mode_of(const char *path) {
    struct stat status {};
    return ::stat(path, &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets one kestinfo.conf key with the library call whose value key() reads back.
void write_key(const char *name, const char *value) {
    KLIBFileSetKeyValue("/etc/kestinfo.conf", name, value, KEST_KEY_VALUE_FORMAT);
}

// Builds the rows fresh on each call. present makes a setup that creates a file, and gone makes
// the matching check that the file was removed. The media database rows share start_script and
// database_started, since their common trace is the start script being run.
std::vector<StepRow> step_table() {
    auto present = [](const char *path) { return [path] { write_file(path, "x\n"); }; };
    auto gone = [](const char *path) { return [path](int) { return !file_exists(path); }; };
    // The database start script leaves a mark.
    auto start_script = [] {
        write_file("/usr/kest/etc/rc.d/S20pgsql.sh", "#!/bin/sh\ntouch /tmp/pgsql.started\n");
        ::chmod("/usr/kest/etc/rc.d/S20pgsql.sh", 0755);
    };
    auto database_started = [](int) { return file_exists("/tmp/pgsql.started"); };
    // Each row's check holds only when its step ran. For example, the FTP row writes 1000..5000
    // and expects the high port 1127 (1000+127), and the MTU rows expect 9000 to fall to 8000 or
    // 4000 to move to eth0_mtu.
    return {
        {"gblRecoverFISDirTable", &gblRecoverFISDirTable, Phase::kPreFlash, [] {},
         [](int result) { return result == 20; }},  // no flash to repair here
        {"gblUpdateFTPPassivePortRange", &gblUpdateFTPPassivePortRange, Phase::kPreFlash,
         [] { write_key("ftplowport", "1000"); write_key("ftphighport", "5000"); },
         [](int) { return key("ftphighport") == "1127"; }},
        {"gblUpdateRsyncdConf", &gblUpdateRsyncdConf, Phase::kPreFlash,
         [] { write_file("/etc/rsyncd.conf", "lock file = /a\n"); },
         [](int) { return has_line("/etc/rsyncd.conf", "use chroot = no"); }},
        {"gblCheckRsyncdSecrets", &gblCheckRsyncdSecrets, Phase::kPreFlash,
         [] { write_file("/etc/rsyncd.secrets", "amy:tb|abcde\n"); },
         [](int) { return has_line("/etc/rsyncd.secrets", "YWJjZGUA"); }},
        {"gblCheckSmmspGroup", &gblCheckSmmspGroup, Phase::kPreFlash, [] {},
         [](int) { return has_line("/etc/group", "smmsp:x:25:admin"); }},
        {"gblMigrateUsbBackup", &gblMigrateUsbBackup, Phase::kPreFlash,
         [] { write_file("/etc.defaults/kestinfo.conf", "maxshares=\"256\"\n"); },
         [](int) { return has_line("/etc/kestlocalbkp.conf", "[MyBackupSet]"); }},
        {"gblMigrateNetBackup", &gblMigrateNetBackup, Phase::kPreFlash,
         [] { write_file("/etc/kestnetbkp.conf", "[daily]\n\tbkp_shares=\"a\"\n"); },
         [](int) { return has_line("/etc/kestnetbkp.conf", "bkp_shares=\"daily\""); }},
        {"gblFixCodepage", &gblFixCodepage, Phase::kPreFlash, [] { write_key("codepage", "950"); },
         [](int) { return key("codepage") == "cht"; }},
        {"gblFixPhotoEaDirMode", &gblFixPhotoEaDirMode, Phase::kMedia,
         [] {
             // The folder gets mode 0755, so a mode of 0777 can only come from the step.
             fs::create_directories("/var/services/photo/a/@eaDir");
             ::chmod("/var/services/photo/a/@eaDir", 0755);
         },
         [](int) { return mode_of("/var/services/photo/a/@eaDir") == 0777; }},
        {"giPhotoDbFix", &giPhotoDbFix, Phase::kMedia, start_script, database_started},
        {"gblDropMediaServerDb", &gblDropMediaServerDb, Phase::kMedia, start_script, database_started},
        {"gblDumpPgsqlDatabases", &gblDumpPgsqlDatabases, Phase::kMedia, start_script, database_started},
        {"gblRemoveRcAtalk", &gblRemoveRcAtalk, Phase::kUpdatePass, present("/usr/kest/etc/rc.atalk"),
         gone("/usr/kest/etc/rc.atalk")},
        {"gblRemovePapdConf", &gblRemovePapdConf, Phase::kUpdatePass, present("/usr/kest/etc/papd.conf"),
         gone("/usr/kest/etc/papd.conf")},
        {"gblAddFtpAccounts", &gblAddFtpAccounts, Phase::kUpdatePass, [] {},
         [](int) { return has_line("/etc/group", "ftp:x:21:nobody,ftp,nobody"); }},
        {"gblRemoveProfile", &gblRemoveProfile, Phase::kUpdatePass, present("/etc/profile"), gone("/etc/profile")},
        {"gblRemoveJumboFrameScript", &gblRemoveJumboFrameScript, Phase::kUpdatePass,
         present("/usr/kest/etc/rc.d/S78JumboFrame.sh"), gone("/usr/kest/etc/rc.d/S78JumboFrame.sh")},
        {"gblSaveWriteableConfig", &gblSaveWriteableConfig, Phase::kUpdatePass, present("/etc/rc"),
         gone("/etc/rc")},
        {"gblLowerMTUValue", &gblLowerMTUValue, Phase::kUpdatePass, [] { write_key("MTUValue", "9000"); },
         [](int) { return key("MTUValue") == "8000"; }},
        {"gblMoveMTUValue", &gblMoveMTUValue, Phase::kUpdatePass, [] { write_key("MTUValue", "4000"); },
         [](int) { return key("eth0_mtu") == "4000"; }},
        {"gblRewritePasswdHome", &gblRewritePasswdHome, Phase::kUpdatePass, [] {},
         [](int) { return has_line("/etc/passwd", "alice:x:1026:100::/var/services/homes/alice:/bin/sh"); }},
        {"gblCreateUserConf", &gblCreateUserConf, Phase::kUpdatePass, [] {},
         [](int) { return has_line("/etc/kestuser.conf", "alice:3:"); }},
        {"gblCreateMailvaneUsers", &gblCreateMailvaneUsers, Phase::kUpdatePass, [] {},
         [](int) { return has_line("/etc/group", "postfix:x:125:postfix"); }},
        {"gblFixJpnLanguage", &gblFixJpnLanguage, Phase::kUpdatePass, [] { write_key("language", "jpn"); },
         [](int) { return key("language") == "def"; }},
        {"gblCopyBondMTU", &gblCopyBondMTU, Phase::kUpdatePass, [] { write_key("eth0_mtu", "7000"); },
         [](int) { return key("bond0_mtu") == "7000"; }},
    };
}

// Runs every row twice on a reset tree and checks that its step runs with its flag and never
// without it.
class StepTableTest : public MigrationTest {
protected:
    // The account files every step may read.
    void write_accounts() {
        write_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1026:100::/old:/bin/sh\n");
        write_file("/etc/shadow", "root:*:10933:0:99999:7:::\nalice:*:10933:0:99999:7:::\n");
        write_file("/etc/group", "root:x:0:\nsmmsp:x:25:nobody\nusers:x:100:\n");
        write_file("/etc/kestinfo.conf", "hostname=\"kest\"\n");
        write_file("/usr/kest/etc/private/smbpasswd", "");
        write_file("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n");
        write_file("/etc/crontab", "");
    }

    // Runs the row's phase and returns its code; UPDTMediaFixups returns nothing, so the media
    // phase reports 0.
    int run(Phase phase) {
        switch (phase) {
            case Phase::kPreFlash:
                return UPDTPreFlashFixups();
            case Phase::kMedia:
                UPDTMediaFixups();
                return 0;
            case Phase::kUpdatePass:
                return UPDTUpdateConfig();
        }
        // Reached only with a value outside the three enumerators.
        return -1;
    }
};

TEST_F(StepTableTest, EveryFlagHasItsStep) {
    const std::vector<StepRow> table = step_table();
    // Every flag from all_migration_flags must appear in exactly one row, so a new flag without a
    // row, or a flag listed twice, fails here.
    for (int *flag : kest::testing::all_migration_flags())
        EXPECT_EQ(1, std::count_if(table.begin(), table.end(), [flag](const StepRow &row) { return row.flag == flag; }))
            << "a flag of the analysis without a row";

    for (const StepRow &row : table) {
        SCOPED_TRACE(row.flag_name);
        // For each row the flag is first cleared, then set. Each pass resets the tree, the
        // captured log and all flags, so only this row's flag can be on.
        for (bool set : {false, true}) {
            kest::testing::reset_appliance_root();
            kest::log::clear_captured();
            kest::testing::clear_migration_flags();
            write_accounts();
            // The setup runs before the flag is set and the phase runs, so the trace can only come
            // from the phase.
            row.arrange();
            *row.flag = set ? 1 : 0;
            const int result = run(row.phase);
            // ran must match set exactly: with the flag off the trace must be missing, and with it
            // on the trace must be there. For the FIS row, this means the phase returns something
            // other than 20 when the flag is off.
            EXPECT_EQ(set, row.ran(result)) << (set ? "the step did not run" : "the step ran without its flag");
            EXPECT_FALSE(kest::log::captured_contains("not available"));
        }
    }
}

}  // namespace
