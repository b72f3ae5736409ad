/*
 * Tests the media-server and photo database steps by replacing the programs they run with shell
 * scripts that log each call to /tmp/commands.log. MediaTest installs these fakes, some at
 * absolute paths and su and mkdir in a folder put first on PATH. Each test then sets migration
 * flags, runs UPDTMediaFixups or UPDTUpgradePhotoDb, and compares the whole command log with the
 * expected lines. The expected log is concatenated from constants for the start, column changes,
 * video tables, drop, dumps and reindex, so one string checks both which steps ran and their
 * order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr const char *kCommandLog = "/tmp/commands.log";
// Found before the host's programs of the same names.
constexpr const char *kFakeBin = "/tmp/fakebin";

// Each fake appends its name and every argument it got, each in <>, as one
// line of the command log.
std::string recorder(const std::string &name, const std::string &then = "") {
    // For recorder("su") called as su -l admin -c cmd, the log gains the line su <-l> <admin> <-c>
    // <cmd>. The braces send the whole line to the log through one redirect, and the then text
    // runs afterwards with the same arguments.
    return "#!/bin/sh\n{ printf '%s' '" + name +
           "'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; printf '\\n'; } >> " + kCommandLog + "\n" + then;
}

// Writes the script and marks it executable so the code under test can run it.
void install(const std::string &path, const std::string &script) {
    write_file(path, script);
    ::chmod(path.c_str(), 0755);
}

// Expected log line for a command the code runs as admin through su -l, matching recorder's
// format.
std::string su(const std::string &command) { return "su <-l> <admin> <-c> <" + command + ">\n"; }

// The database start script is called with start before any database step.
const std::string kStart = "S20pgsql.sh <start>\n";
const std::string kColumns =
    su("/usr/kest/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'") +
    su("/usr/kest/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'");
const std::string kVideoTables =
    su("/usr/kest/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text NOT NULL,"
       "name varchar(100),email varchar(128),comment text,date timestamp,updated char(1),"
       "CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'") +
    su("/usr/kest/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT NULL, "
       "title text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),"
       "CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'");
const std::string kDrop = su("/usr/kest/pgsql/bin/dropdb mediaserver");
// mkdir creates the upgrade folder on volume1. pg_dump's fifth argument names the database, and
// the fake echoes it back as the dump text.
const std::string kDumps =
    "mkdir </volume1/@pgsql_upgrade>\n"
    "pg_dump <-C> <-o> <-U> <admin> <photo>\n"
    "pg_dump <-C> <-o> <-U> <admin> <download>\n";
const std::string kReindex = "kestindex <-R> <all>\n";

class MediaTest : public MigrationTest {
protected:
    // The base fixture's SetUp runs first. mkdir still creates the folder because its fake execs
    // the real program. The PATH change is undone in TearDown so later tests see the host's
    // programs.
    void SetUp() override {
        MigrationTest::SetUp();
        install(std::string(kFakeBin) + "/su", recorder("su"));
        install(std::string(kFakeBin) + "/mkdir", recorder("mkdir", "exec /usr/bin/mkdir \"$@\"\n"));
        install("/usr/kest/pgsql/bin/pg_dump", recorder("pg_dump", "printf -- '-- dump of %s\\n' \"$5\"\n"));
        install("/usr/kest/bin/kestindex", recorder("kestindex"));
        install("/usr/kest/etc/rc.d/S20pgsql.sh", recorder("S20pgsql.sh"));
        const char *path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (std::string(kFakeBin) + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        MigrationTest::TearDown();
    }

private:
    std::string saved_path_;
};

// Build 410's flags lead to all six groups in order.
TEST_F(MediaTest, Build410RunsEveryDatabaseStepInOrder) {
    set_flags_for_build(410);
    // A folder left by an earlier attempt: mkdir fails, the dumps overwrite.
    write_file("/volume1/@pgsql_upgrade/photo.sql", "stale\n");

    UPDTMediaFixups();
    EXPECT_EQ(kStart + kColumns + kVideoTables + kDrop + kDumps + kReindex, read_file(kCommandLog));
    EXPECT_EQ("-- dump of photo\n", read_file("/volume1/@pgsql_upgrade/photo.sql"));
    EXPECT_EQ("-- dump of download\n", read_file("/volume1/@pgsql_upgrade/download.sql"));
    EXPECT_TRUE(kest::log::captured_contains("Update photo db to add video tables"));
}

// Build 450 skips only the column changes.
TEST_F(MediaTest, Build450AddsOnlyTheVideoTables) {
    set_flags_for_build(450);
    UPDTMediaFixups();
    EXPECT_EQ(kStart + kVideoTables + kDrop + kDumps + kReindex, read_file(kCommandLog));
}

// Build 600 still starts the database but makes no dumps, so the upgrade folder is never created
// and no video-table message is logged.
TEST_F(MediaTest, Build600DropsAndReindexesOnly) {
    set_flags_for_build(600);
    UPDTMediaFixups();
    EXPECT_EQ(kStart + kDrop + kReindex, read_file(kCommandLog));
    EXPECT_FALSE(file_exists("/volume1/@pgsql_upgrade"));
    EXPECT_FALSE(kest::log::captured_contains("video tables"));
}

// For build 700 nothing runs, not even the start script, so the log file is never created.
TEST_F(MediaTest, Build700StartsNoDatabase) {
    set_flags_for_build(700);
    UPDTMediaFixups();
    EXPECT_FALSE(file_exists(kCommandLog));
}

// The replacement start script kills itself and so logs nothing. The failure is logged with an
// updater.cpp prefix, and the drop and reindex still run.
TEST_F(MediaTest, FailedDatabaseStartIsLoggedAndTheUpgradeRuns) {
    gblDropMediaServerDb = 1;
    // Ended by a signal: the runner reports failure.
    install("/usr/kest/etc/rc.d/S20pgsql.sh", "#!/bin/sh\nkill -KILL $$\n");

    UPDTMediaFixups();
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp: "));
    EXPECT_TRUE(kest::log::captured_contains(": failed to start postgre database."));
    EXPECT_EQ(kDrop + kReindex, read_file(kCommandLog));
}

// The volume name holds a space and a semicolon. The dumps must land in a folder under that exact
// path, and no /tmp/pwned file may appear, which shows the name is never run as shell text.
TEST_F(MediaTest, DumpsGoToAnOddlyNamedVolumeAndNowhereElse) {
    gblDumpPgsqlDatabases = 1;
    std::snprintf(gszVolume, sizeof gszVolume, "/volume1/v x;touch /tmp/pwned");
    fs::create_directories(gszVolume);

    UPDTUpgradePhotoDb();
    EXPECT_EQ("-- dump of photo\n", read_file("/volume1/v x;touch /tmp/pwned/@pgsql_upgrade/photo.sql"));
    EXPECT_EQ("-- dump of download\n", read_file("/volume1/v x;touch /tmp/pwned/@pgsql_upgrade/download.sql"));
    EXPECT_FALSE(file_exists("/tmp/pwned"));
}

// Only the @eaDir folders and what they hold become 0777. b.jpg beside them keeps 0600, and no
// database command runs for this flag.
TEST_F(MediaTest, PhotoIndexFoldersBecomeWritableForAll) {
    gblFixPhotoEaDirMode = 1;
    const std::string album = "/var/services/photo/trip 2007";
    fs::create_directories(album + "/@eaDir/SYNOPHOTO_THUMB");
    write_file(album + "/@eaDir/SYNOPHOTO_THUMB/a.jpg", "x");
    write_file(album + "/b.jpg", "x");
    for (const std::string &path : {album + "/@eaDir", album + "/@eaDir/SYNOPHOTO_THUMB"}) ::chmod(path.c_str(), 0700);
    ::chmod((album + "/@eaDir/SYNOPHOTO_THUMB/a.jpg").c_str(), 0600);
    ::chmod((album + "/b.jpg").c_str(), 0600);

    UPDTMediaFixups();
    for (const std::string &path :
         {album + "/@eaDir", album + "/@eaDir/SYNOPHOTO_THUMB", album + "/@eaDir/SYNOPHOTO_THUMB/a.jpg"})
        EXPECT_EQ(0777u, kest::testing::status_of(path).st_mode & 07777) << path;
    EXPECT_EQ(0600u, kest::testing::status_of(album + "/b.jpg").st_mode & 07777);
    EXPECT_FALSE(file_exists(kCommandLog));
}

}  // namespace
