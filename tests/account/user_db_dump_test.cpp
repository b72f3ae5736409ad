/*
 * Checks that dumping the user database writes the account text files back: passwd, shadow,
 * kestuser.conf and the Samba password file, in uid order and without domain users. Each test
 * starts from the fixture's seed files plus a domain join. It then opens the default set and adds
 * the local user carol with an expiry; TearDown closes whatever set is still held in db. The tests
 * compare whole file contents, file modes and leftover temporary names. Where the system tools are
 * installed, they also check what getent, pwck, db5.3_dump and pdbedit read from the result.
 */
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "user_db_fixture.hpp"

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::UserDbTest;
using kest::testing::write_file;

namespace {

// Runs a command inside the sandbox; returns its exit status and output.
int run(const std::string &command, std::string &output) {
    // One fixed capture file is used, so each call overwrites the previous call's output; the 2>&1
    // redirect folds stderr into it.
    std::string out = "/tmp/command.out";
    int status = std::system((command + " > " + out + " 2>&1").c_str());
    output = read_file(out);
    // A status that does not show a normal exit, such as death by a signal, comes back as -1
    // rather than as an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only when the path exists and this process may execute it; tests use it to skip checks for
// tools that are not installed.
bool tool(const char *path) { return ::access(path, X_OK) == 0; }

class UserDbDumpTest : public UserDbTest {
protected:
    // The domain files must be written before the open so the built set contains the CORP users.
    // carol goes in through KESTUserDBSet, so her dumped lines can only come from the database,
    // never from the seed files.
    void SetUp() override {
        UserDbTest::SetUp();
        join_domain();
        db = KESTUserDBOpen();
        ASSERT_NE(nullptr, db);
        // The 21000 expiry reaches carol's shadow line, which PeersReadTheDumpedFiles reads back
        // through getent.
        auto carol = record("carol", "password", 1027, 21000);
        ASSERT_EQ(0, KESTUserDBSet(db, nullptr, 0, carol.get()));
    }
};

TEST_F(UserDbDumpTest, WritesLocalUsersInUidOrder) {
    ASSERT_EQ(0, KESTUserDBDump(db));
    std::string passwd = read_file("/etc/passwd");
    // carol (1027) lands between Alice (1026) and bob (1030) although she was added last, so the
    // dump orders by uid; CORP\carol and CORP\dave get no line.
    EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\n"
              "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
              "guest:x:1025:100:Guest:/nonexist:/bin/sh\n"
              "Alice:x:1026:100:Alice;,boss:/var/services/homes/Alice:/bin/csh\n"
              "carol:x:1027:100::/var/services/homes/carol:/bin/csh\n"
              "bob:x:1030:100::/var/services/homes/bob:/bin/csh\n",
              passwd)
        << "domain users are never written";
    // Only Alice, carol and bob get misc lines, and carol's shows privilege 0 and an empty mail
    // field.
    EXPECT_EQ("#$_@UID__INDEX@_$1030$\n"
              "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
              "Alice:5:alice@example.com\n"
              "carol:0:\n"
              "bob:0:\n",
              read_file("/etc/kestuser.conf"));
    std::string shadow = read_file("/etc/shadow");
    // Position 0 pins root and admin as the first two lines; admin's hash is matched only by its
    // salt prefix, since it was made with salt ab.
    EXPECT_EQ(0u, shadow.find("root:*:10933:0:99999:7:::\nadmin:$1$ab$"));
    // Alice keeps her original hash and her expiry 20000, and carol's freshly hashed line follows
    // hers.
    EXPECT_NE(std::string::npos, shadow.find("\nAlice:" + alice_hash + ":19000:0:99999:7::20000:\ncarol:$1$"));
    std::string smb = read_file("/usr/kest/etc/private/smbpasswd");
    EXPECT_EQ(0u, smb.find("admin:1024:")) << smb;
    // carol's LM and NT fields are the hashes of her clear password, the same constants
    // kLmPassword and kNtPassword hold in the set test.
    EXPECT_NE(std::string::npos, smb.find("\ncarol:1027:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:"));

    // The secrets keep their mode; nothing is left beside them.
    struct stat status;
    ASSERT_EQ(0, ::stat("/etc/shadow", &status));
    // The fixture chmodded the existing file to 0640, and the replacement must carry that mode.
    EXPECT_EQ(0640u, status.st_mode & 07777);
    ASSERT_EQ(0, ::stat("/usr/kest/etc/private/smbpasswd", &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    std::string listing;
    // Both directories are listed in one command, so each search below covers both.
    run("ls -a /etc /usr/kest/etc/private", listing);
    EXPECT_EQ(std::string::npos, listing.find("passwd.")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("shadow.")) << listing;

    // The set stays current: the next open needs no rebuild.
    KESTBDB *name_file = db->pPWDName;
    ASSERT_EQ(0, KESTUserDBCheckAndRebuild(&db));
    EXPECT_EQ(name_file, db->pPWDName);
}

// umask 0 clears the process mask, so the 0600 modes seen below are chosen by the dump itself for
// files it creates.
TEST_F(UserDbDumpTest, NewSecretFilesAreReadableByTheirOwnerOnly) {
    ::unlink("/etc/shadow");
    ::unlink("/usr/kest/etc/private/smbpasswd");
    ::umask(0);
    ASSERT_EQ(0, KESTUserDBDump(db));
    struct stat status;
    ASSERT_EQ(0, ::stat("/etc/shadow", &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    ASSERT_EQ(0, ::stat("/usr/kest/etc/private/smbpasswd", &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    ASSERT_EQ(0, ::stat("/etc/passwd", &status));
    EXPECT_EQ(0644u, status.st_mode & 07777) << "an existing public file keeps its mode";
}

TEST_F(UserDbDumpTest, FailedDumpLeavesEveryTextFileWhole) {
    std::string passwd = read_file("/etc/passwd"), shadow = read_file("/etc/shadow");
    // The Samba password file cannot be created: nothing is replaced.
    ASSERT_EQ(0, std::system("rm -rf /usr/kest/etc/private && mkdir -p /usr/kest/etc && touch /usr/kest/etc/private"));
    EXPECT_EQ(-1, KESTUserDBDump(db));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(passwd, read_file("/etc/passwd"));
    EXPECT_EQ(shadow, read_file("/etc/shadow"));
    std::string listing;
    run("ls -a /etc", listing);
    EXPECT_EQ(std::string::npos, listing.find("passwd.")) << "temporary files removed: " << listing;
}

// Runs the system's own readers against the dumped files, with nsswitch set to plain files so
// getent reads /etc/passwd and /etc/shadow directly.
TEST_F(UserDbDumpTest, PeersReadTheDumpedFiles) {
    ASSERT_EQ(0, KESTUserDBDump(db));
    // Closing writes the record files' cached pages out.
    KESTUserDBClose(db);
    // Cleared so TearDown does not close the set a second time.
    db = nullptr;
    write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    write_file("/etc/group", "root:x:0:\nusers:x:100:\n");
    std::string output;
    ASSERT_EQ(0, run("getent passwd Alice carol", output)) << output;
    EXPECT_EQ("Alice:x:1026:100:Alice;,boss:/var/services/homes/Alice:/bin/csh\n"
              "carol:x:1027:100::/var/services/homes/carol:/bin/csh\n",
              output);
    ASSERT_EQ(0, run("getent shadow carol", output)) << output;
    EXPECT_EQ(0u, output.find("carol:$1$")) << output;
    // 21000 is the expiry carol was given in SetUp; the inactive field before it stays empty.
    EXPECT_NE(std::string::npos, output.find(":0:99999:7::21000:\n")) << output;
    // getent exits with 2 when a requested key is not found.
    ASSERT_EQ(2, run("getent passwd 'CORP\\carol'", output)) << "no domain user in passwd";

    if (tool("/usr/sbin/pwck")) {
        // Missing home folders are reported, but no line is malformed.
        run("pwck -r /etc/passwd /etc/shadow", output);
        EXPECT_EQ(std::string::npos, output.find("invalid")) << output;
        EXPECT_EQ(std::string::npos, output.find("no matching")) << output;
        EXPECT_EQ(std::string::npos, output.find("duplicate")) << output;
    }
    if (tool("/usr/bin/db5.3_dump")) {
        // -p prints keys and values as readable text, with each NUL terminator shown as \00; keys
        // are the upper-cased names.
        ASSERT_EQ(0, run("db5.3_dump -p /tmp/.db.user.name.0844", output)) << output;
        EXPECT_NE(std::string::npos, output.find("\n ALICE\\00\n Alice:x:1026:")) << output;
        // The domain user's key is stored too; its backslash appears doubled by the dump's
        // escaping.
        EXPECT_NE(std::string::npos, output.find("\n CORP\\\\CAROL\\00\n")) << output;
        ASSERT_EQ(0, run("db5.3_dump -p /tmp/.db.user.uid.0844", output)) << output;
        // Uid keys are six-digit zero-padded numbers that point at the upper-cased name;
        // #CURRENT_UID holds the counter in the same file.
        EXPECT_NE(std::string::npos, output.find("\n 001027\\00\n CAROL\\00\n")) << output;
        EXPECT_NE(std::string::npos, output.find("\n #CURRENT_UID\n")) << output;
    }
    if (tool("/usr/bin/pdbedit")) {
        // A throwaway configuration points the smbpasswd backend at the dumped file and keeps all
        // of Samba's state under /tmp/samba.
        write_file("/tmp/samba/smb.conf",
                   "[global]\n"
                   "passdb backend = smbpasswd:/usr/kest/etc/private/smbpasswd\n"
                   "private dir = /tmp/samba\nlock directory = /tmp/samba\nstate directory = /tmp/samba\n"
                   "cache directory = /tmp/samba\npid directory = /tmp/samba\nncalrpc dir = /tmp/samba\n");
        ASSERT_EQ(0, run("pdbedit -s /tmp/samba/smb.conf -L -w", output)) << output;
        // pdbedit shows LM hashes only where LAN Manager authentication is on.
        EXPECT_NE(std::string::npos, output.find(":8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-")) << output;
        EXPECT_NE(std::string::npos, output.find("\nAlice:1026:")) << output;
        // Alice's NT field from the seed file, 32 'D's, passes through the dump unchanged.
        EXPECT_NE(std::string::npos, output.find(":" + std::string(32, 'D') + ":")) << output;
    }
}

}  // namespace
