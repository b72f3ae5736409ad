/*
 * Exercises the network-backup calls that keep the rsync daemon's configuration and its secrets
 * file in step with the backup accounts. Each test runs on a simulated appliance whose daemon
 * control script only appends its first argument to a calls file, so the tests can see which stop
 * and start requests were made. After each call the tests compare whole file contents: the auth
 * users line of the configuration and the name:secret lines of the secrets file. After each write
 * they also check the secrets file's mode and owner. KESTNetBackupSetServerPasswd is tested as the
 * composed operation that wraps the single steps in a daemon restart.
 */
#include <kest/error.h>
#include <kest/netbkp.h>
#include <kest/password.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/service/rsyncd.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::write_file;

namespace {

// Only the fake daemon script writes this file, so its absence means no stop or start was
// requested, and the refusal test relies on that.
constexpr const char *kCalls = "/tmp/rsyncd.calls";
// Fixed head of every configuration the tests write, so that only the auth users line and the
// secrets file line vary between expected contents.
const std::string kConfHead = "uid = root\nlock file = /var/run/rsyncd.lock\n";
// The composed server-password call appends this line to the configuration once, and later calls
// do not add it again.
const std::string kSecretsLine = "secrets file = /etc/rsyncd.secrets\n";

class NetBackupTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        // The factory settings file is written before any call under test runs.
        write_file("/etc.defaults/kestinfo.conf", kest::testing::kScramblerFactorySettings);
        // The daemon's script records what it was asked to do.
        write_file(SZF_RSYNCD_SCRIPT, std::string("#!/bin/sh\necho \"$1\" >> ") + kCalls + "\n");
        ::chmod(SZF_RSYNCD_SCRIPT, 0755);
    }
    // The secrets file must end as mode 0640, owned by uid 0 and gid 25, even when it had a looser
    // mode before, as the test that first sets 0666 shows.
    static void expect_secrets_private() {
        struct stat status = status_of(SZF_RSYNCD_SECRETS);
        EXPECT_EQ(0640u, status.st_mode & 07777);
        EXPECT_EQ(0u, status.st_uid);
        EXPECT_EQ(25u, status.st_gid);
    }
};

// One row of the parameterised auth users test: the starting line, the call's old name, new name
// and op, and the expected line.
struct AuthCase {
    const char *name;
    const char *before;  // the auth users line, or null for none
    const char *old_name;
    const char *new_name;
    // The cases pair 1 with adding, 2 with renaming and 3 with deleting.
    int op;
    // Expected line afterwards, or null when no line should exist at all.
    const char *after;
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const AuthCase &c, std::ostream *out) { *out << c.name; }

class AuthUsersTest : public NetBackupTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthUsersTest, LineFollowsTheAccounts) {
    const AuthCase &c = GetParam();
    // The auth users line, if any, sits between the head and a trailing log file line, so the test
    // can tell an in-place edit from an appended line.
    std::string conf = kConfHead + (c.before ? std::string(c.before) + "\n" : "") + "log file = x\n";
    write_file(SZF_RSYNCD_CONF, conf);
    ASSERT_EQ(0, NetBackupSetAuthUser(c.old_name, c.new_name, c.op));
    // An existing line is expected in its old place, and a missing one is expected appended after
    // the log file line. For no_line_add that gives head + "log file = x\n" + "auth users =
    // root\n". For no_line_delete nothing is added.
    std::string expected = kConfHead + (c.after && c.before ? std::string(c.after) + "\n" : "") + "log file = x\n" +
                           (c.after && !c.before ? std::string(c.after) + "\n" : "");
    EXPECT_EQ(expected, read_file(SZF_RSYNCD_CONF));
}

// Name matching ignores case, so Alice counts as the listed alice. A rename onto a listed name
// leaves one entry. Deleting the last name keeps an empty "auth users =" line, which a later add
// fills again.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthUsersTest,
    ::testing::Values(
        AuthCase{"add_appends", "auth users = root,alice", nullptr, "bob", 1, "auth users = root,alice,bob"},
        AuthCase{"add_listed_in_other_case", "auth users = root,alice", nullptr, "Alice", 1,
                 "auth users = root,alice"},
        AuthCase{"rename_keeps_place", "auth users = root,alice,bob", "alice", "carol", 2,
                 "auth users = root,carol,bob"},
        AuthCase{"rename_unlisted_appends", "auth users = root", "alice", "carol", 2, "auth users = root,carol"},
        AuthCase{"rename_onto_listed", "auth users = root,alice,carol", "alice", "carol", 2,
                 "auth users = root,carol"},
        AuthCase{"delete_last_name", "auth users = rsync", "rsync", nullptr, 3, "auth users ="},
        AuthCase{"add_to_emptied_list", "auth users =", nullptr, "rsync", 1, "auth users = rsync"},
        AuthCase{"delete_unlisted", "auth users = root", "alice", nullptr, 3, "auth users = root"},
        AuthCase{"no_line_add", nullptr, nullptr, "root", 1, "auth users = root"},
        AuthCase{"no_line_delete", nullptr, "root", nullptr, 3, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The line is 13 + 110 = 123 characters, and appending ",rsync" is refused as too long. The call
// returns -1 and the file keeps every byte.
TEST_F(NetBackupTest, AuthUsersLineThatWouldNotFitIsLeftAsItWas) {
    const std::string line = "auth users = " + std::string(110, 'a');
    write_file(SZF_RSYNCD_CONF, line + "\n");
    EXPECT_EQ(-1, NetBackupSetAuthUser(nullptr, "rsync", 1));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(line + "\n", read_file(SZF_RSYNCD_CONF));
}

// The steps are public operations of their own: a name or secret that would
// add or change another line is refused before any file changes.
TEST_F(NetBackupTest, StepsRefuseNamesAndSecretsThatAreNoSingleField) {
    const std::string conf = "auth users = root\n";
    const std::string secrets = "root:h1|t1\n";
    write_file(SZF_RSYNCD_CONF, conf);
    write_file(SZF_RSYNCD_SECRETS, secrets);
    // Each call slips in a newline, a list comma or a field colon, or passes an empty name. Every
    // one of them must fail.
    const int results[] = {
        NetBackupSetAuthUser(nullptr, "eve\nsecrets file = /tmp/x", KEST_NETBKP_OP_ADD),
        NetBackupSetAuthUser("root", "a,b", KEST_NETBKP_OP_MODIFY),
        NetBackupSetRsyncdSecrets(nullptr, "eve\nroot", "h|t"),
        NetBackupSetRsyncdSecrets("root", "root", "h|t\neve:h|t"),
        NetBackupSetRsyncdSecrets("ro:ot", "root", "h|t"),
        NetBackupDelSecret("root\n"),
        NetBackupDelSecret(""),
    };
    for (int result : results) EXPECT_EQ(-1, result);
    // Only the code left by the last call, NetBackupDelSecret(""), is checked here.
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(conf, read_file(SZF_RSYNCD_CONF));
    EXPECT_EQ(secrets, read_file(SZF_RSYNCD_SECRETS));
}

TEST_F(NetBackupTest, SecretsFileCreatedPrivateWithTheOneLine) {
    ASSERT_FALSE(file_exists(SZF_RSYNCD_SECRETS));
    ASSERT_EQ(0, NetBackupSetRsyncdSecrets(nullptr, "root", "hash|text"));
    EXPECT_EQ("root:hash|text\n", read_file(SZF_RSYNCD_SECRETS));
    expect_secrets_private();
}

// A rename rewrites the matching line where it stands and resets the loose 0666 mode to private.
// Deleting an absent name succeeds and changes nothing.
TEST_F(NetBackupTest, SecretsLinesReplacedInPlaceAddedAndDeleted) {
    write_file(SZF_RSYNCD_SECRETS, "root:h1|t1\nrsyncer:h2|t2\nrsync:h3|t3\n");
    ::chmod(SZF_RSYNCD_SECRETS, 0666);
    // "rsync:" must not find the line of a name that starts the same way.
    ASSERT_EQ(0, NetBackupSetRsyncdSecrets("rsync", "Rsync", "h4|t4"));
    EXPECT_EQ("root:h1|t1\nrsyncer:h2|t2\nRsync:h4|t4\n", read_file(SZF_RSYNCD_SECRETS));
    expect_secrets_private();
    // An old name without a line: the new line is added.
    ASSERT_EQ(0, NetBackupSetRsyncdSecrets("admin2", "admin2", "h5|t5"));
    ASSERT_EQ(0, NetBackupDelSecret("root"));
    ASSERT_EQ(0, NetBackupDelSecret("nobody"));
    EXPECT_EQ("rsyncer:h2|t2\nRsync:h4|t4\nadmin2:h5|t5\n", read_file(SZF_RSYNCD_SECRETS));
    expect_secrets_private();
}

// admin is looked up as the root line. The secret is copied up to size - 1 characters, so size 7
// yields the 6-character "tbhash". "oot" matches neither root nor xroot, and a null name fails.
TEST_F(NetBackupTest, GetServerPasswdReadsAdminAsRootAndNeverASuffixMatch) {
    write_file(SZF_RSYNCD_SECRETS, "xroot:bad|bad\nroot:tbhash|dGV4dA==\n");
    char secret[64];
    ASSERT_EQ(0, KESTNetBackupGetServerPasswd("admin", secret, sizeof secret));
    EXPECT_STREQ("tbhash|dGV4dA==", secret);
    ASSERT_EQ(0, KESTNetBackupGetServerPasswd("root", secret, 7));
    EXPECT_STREQ("tbhash", secret);
    EXPECT_EQ(-1, KESTNetBackupGetServerPasswd("oot", secret, sizeof secret));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetBackupGetServerPasswd(nullptr, secret, sizeof secret));
}

TEST_F(NetBackupTest, ReservedNamesAndFixedSaltHash) {
    // Reserved names match without regard to case. An empty or null name is not reserved.
    for (const char *name : {"root", "ADMIN", "Rsync"}) EXPECT_EQ(1, KESTNetBackupIsReservedName(name)) << name;
    for (const char *name : {"rsyncd", "guest", ""}) EXPECT_EQ(0, KESTNetBackupIsReservedName(name)) << name;
    EXPECT_EQ(0, KESTNetBackupIsReservedName(nullptr));

    // Hashes the rsync side computes for the same passwords with salt "tbqe".
    char hash[32];
    // The whole hash fits in 32 bytes. With size 5 it is cut to 4 characters plus the terminator,
    // and size 0 is refused.
    ASSERT_EQ(0, KESTNetBkpCryptPass("secret", hash, sizeof hash));
    EXPECT_STREQ("tbuUG6kXINUbo", hash);
    ASSERT_EQ(0, KESTNetBkpCryptPass("Pa55word", hash, 5));
    EXPECT_STREQ("tbYx", hash);
    EXPECT_EQ(-1, KESTNetBkpCryptPass("x", hash, 0));
}

// compose_secret builds the head|text form that split_password_text takes apart. The head is the
// fixed-salt hash of the password: it starts with the same "tbYx" that KESTNetBkpCryptPass gives
// for "Pa55word". The text decodes back to the 8-character password.
TEST_F(NetBackupTest, ComposedSecretHoldsHashAndReadableText) {
    std::string secret;
    ASSERT_TRUE(kest::rsyncd::compose_secret("Pa55word", secret));
    kest::rsyncd::SecretsLineParts parts;
    ASSERT_TRUE(kest::rsyncd::split_password_text(secret, parts));
    EXPECT_EQ("tbYx0m0anMnYU", parts.head);
    char password[64];
    // The text is copied into a std::string to hand a terminated c_str() to the decoder.
    ASSERT_EQ(8, KESTStrCryptDecode(std::string(parts.text).c_str(), password, sizeof password));
    EXPECT_STREQ("Pa55word", password);
}

// One composed call adds rsync to the auth users line, appends the secrets file line, writes the
// secret and restarts the daemon once with stop then start. Three calls give three stop/start
// pairs.
TEST_F(NetBackupTest, ServerPasswdChangedAroundADaemonRestart) {
    write_file(SZF_RSYNCD_CONF, kConfHead + "auth users = root\n");
    std::string secret;
    ASSERT_TRUE(kest::rsyncd::compose_secret("Pa55word", secret));
    ASSERT_EQ(0, KESTNetBackupSetServerPasswd(nullptr, "rsync", secret.c_str(), KEST_NETBKP_OP_ADD));
    EXPECT_EQ("stop\nstart\n", read_file(kCalls));
    EXPECT_EQ(kConfHead + "auth users = root,rsync\n" + kSecretsLine, read_file(SZF_RSYNCD_CONF));
    EXPECT_EQ("rsync:" + secret + "\n", read_file(SZF_RSYNCD_SECRETS));
    expect_secrets_private();

    // "admin" stands for "root" on either side.
    ASSERT_EQ(0, KESTNetBackupSetServerPasswd("rsync", "admin", "h|t", KEST_NETBKP_OP_MODIFY));
    // Deleting root, which the previous modify made out of rsync by way of admin, empties both the
    // auth users list and the secrets file.
    ASSERT_EQ(0, KESTNetBackupSetServerPasswd("root", nullptr, nullptr, KEST_NETBKP_OP_DELETE));
    EXPECT_EQ(kConfHead + "auth users =\n" + kSecretsLine, read_file(SZF_RSYNCD_CONF));
    EXPECT_EQ("", read_file(SZF_RSYNCD_SECRETS));
    EXPECT_EQ("stop\nstart\nstop\nstart\nstop\nstart\n", read_file(kCalls));
    // No part of a secret reaches the log.
    for (const auto &entry : kest::log::captured()) EXPECT_EQ(std::string::npos, entry.text.find("tbYx"));
}

// Bad names, a secret holding a newline, a modify without a new name and the unknown op 4 are all
// refused before any stop, so no calls file exists.
TEST_F(NetBackupTest, ServerPasswdRefusesNamesThatWouldAddEntriesAndStaysStoppedOnFailure) {
    write_file(SZF_RSYNCD_CONF, kConfHead + "auth users = root\n");
    for (const char *name : {"a,b", "a:b", "a b", ""})
        EXPECT_EQ(-1, KESTNetBackupSetServerPasswd(nullptr, name, "h|t", KEST_NETBKP_OP_ADD)) << name;
    EXPECT_EQ(-1, KESTNetBackupSetServerPasswd(nullptr, "rsync", "h|t\nroot:x", KEST_NETBKP_OP_ADD));
    EXPECT_EQ(-1, KESTNetBackupSetServerPasswd("rsync", nullptr, "h|t", KEST_NETBKP_OP_MODIFY));
    EXPECT_EQ(-1, KESTNetBackupSetServerPasswd(nullptr, "rsync", "h|t", 4));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_FALSE(file_exists(kCalls));
    EXPECT_EQ(kConfHead + "auth users = root\n", read_file(SZF_RSYNCD_CONF));

    // The secrets file cannot be written: the daemon is not started again.
    ::mkdir(SZF_RSYNCD_SECRETS, 0755);
    // With a directory in the secrets file's place, the write fails after the stop, and the calls
    // file holds only "stop".
    EXPECT_EQ(-1, KESTNetBackupSetServerPasswd(nullptr, "rsync", "h|t", KEST_NETBKP_OP_ADD));
    EXPECT_EQ("stop\n", read_file(kCalls));
}

}  // namespace
