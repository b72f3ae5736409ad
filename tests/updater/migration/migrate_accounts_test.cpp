/*
 * Tests the account fix-ups the updater applies to /etc/group, /etc/passwd, /etc/shadow, the Samba
 * password file and the user settings file. Each test writes these files through the MigrationTest
 * fixture and then calls one fix-up or the whole update pass. Results are compared byte for byte,
 * so line order and placement are part of every check. Parameterized suites supply before/after
 * text pairs. Failure tests force errors with a file-size limit or a directory in place of a file,
 * then check what the files kept and what the log reports.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sstream>
#include <vector>

#include "account/account_peers.hpp"
#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migrate_fixups.hpp"
#include "updater/migration/migrate_test_util.hpp"

using kest::testing::dir_entries;
using kest::testing::MigrationTest;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::TextChange;
using kest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The captured system log, for failure messages.
std::string log_text() {
    std::string text;
    // Joins the text of every captured entry with newlines, so a failing assertion can print the
    // whole log.
    for (const auto &entry : kest::log::captured()) text += entry.text + "\n";
    return text;
}

constexpr const char *kGroup = "/etc/group";
constexpr const char *kPasswd = "/etc/passwd";
constexpr const char *kShadow = "/etc/shadow";

// ---- smmsp ----

class SmmspGroupTest : public MigrationTest, public ::testing::WithParamInterface<TextChange> {};

TEST_P(SmmspGroupTest, AdminJoinsTheGroup) {
    // The smmsp line sits between fixed head and tail lines, so the expected text also proves its
    // neighbours are untouched. This includes the mail group that already lists smmsp.
    const std::string head = "root:x:0:\nmail:x:12:smmsp,nobody\n";
    const std::string tail = "users:x:100:\n";
    write_file(kGroup, head + GetParam().before + "\n" + tail);
    // The call returns nothing, so success is judged only by the file contents and an empty log.
    CheckAndUpdateSmmspGroup();
    EXPECT_EQ(head + GetParam().after + "\n" + tail, read_file(kGroup));
    EXPECT_TRUE(kest::log::captured().empty());
}

// admin is inserted just before a trailing nobody and otherwise appended: "foo,nobody" becomes
// "foo,admin,nobody" and "foo" becomes "foo,admin". A list that already holds admin is unchanged.
// Members match by whole name, so sysadmin does not count as admin and nobody2 does not count as
// nobody.
INSTANTIATE_TEST_SUITE_P(
    Members, SmmspGroupTest,
    ::testing::Values(TextChange{"smmsp:x:25:foo,nobody", "smmsp:x:25:foo,admin,nobody"},
                      TextChange{"smmsp:x:25:foo", "smmsp:x:25:foo,admin"},
                      TextChange{"smmsp:x:25:foo,admin,nobody", "smmsp:x:25:foo,admin,nobody"},
                      TextChange{"smmsp:x:25:admin", "smmsp:x:25:admin"},
                      // "nobody" alone stays last
                      TextChange{"smmsp:x:25:nobody", "smmsp:x:25:admin,nobody"},
                      // no empty member is made
                      TextChange{"smmsp:x:25:", "smmsp:x:25:admin"},
                      // a "nobody" that is not last: every member stays
                      TextChange{"smmsp:x:25:nobody,foo", "smmsp:x:25:nobody,foo,admin"},
                      // a member whose name contains "admin" is another member
                      TextChange{"smmsp:x:25:sysadmin,nobody", "smmsp:x:25:sysadmin,admin,nobody"},
                      TextChange{"smmsp:x:25:foo,nobody2", "smmsp:x:25:foo,nobody2,admin"}));

TEST_F(MigrationTest, SmmspGroupMissingIsLogged) {
    // Only a line starting with "smmsp:" counts, so xsmmsp is not found. The file is left exactly
    // as written, and the lookup failure is logged with its file, key and errno.
    const std::string content = "root:x:0:\nxsmmsp:x:26:\n";
    write_file(kGroup, content);
    CheckAndUpdateSmmspGroup();
    EXPECT_EQ(content, read_file(kGroup));
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp (CheckAndUpdateSmmspGroup):"));
    EXPECT_TRUE(
        kest::log::captured_contains(" KLIBFileGetLine() failed! file=[/etc/group] key=[smmsp:] errno=[0x2000]"));
}

// ---- passwd homes ----

class PasswdHomeTest : public MigrationTest {};

TEST_F(PasswdHomeTest, UserAccountsGetHomesBelowTheHomesFolder) {
    // Expected outcome: root and system keep their homes. guest, alice and carol move under
    // /var/services/homes, special keeps /keep, and the KEST\bob line is dropped from the file.
    write_file(kPasswd,
               "root:x:0:0:root:/root:/bin/sh\n"
               "system:x:500:100:System:/var/empty:/sbin/nologin\n"
               "guest:x:1024:100:Guest:/nonexist:/sbin/nologin\n"
               "special:x:1025:100::/keep:/bin/sh\n"
               "alice:x:1026:100:Alice A:/volume1/alice:/bin/sh\n"
               "KEST\\bob:x:1030:100:domain:/home/bob:/bin/sh\n"
               "carol:x:2000:100::/home/carol:/sbin/nologin\n");
    ::chmod(kPasswd, 0600);
    ASSERT_EQ(0, UPDTRewritePasswdHome());
    EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\n"
              "system:x:500:100:System:/var/empty:/sbin/nologin\n"
              "guest:x:1024:100:Guest:/var/services/homes/guest:/sbin/nologin\n"
              "special:x:1025:100::/keep:/bin/sh\n"
              "alice:x:1026:100:Alice A:/var/services/homes/alice:/bin/sh\n"
              "carol:x:2000:100::/var/services/homes/carol:/sbin/nologin\n",
              read_file(kPasswd));
    // The file was set to 0600 before the call, so this proves the rewrite sets 0644 itself rather
    // than keeping the old mode.
    EXPECT_EQ(0644u, status_of(kPasswd).st_mode & 07777);
    // Afterwards /etc holds only group and passwd, so the rewrite leaves no temporary or backup
    // file behind.
    EXPECT_EQ(std::vector<std::string>({"group", "passwd"}), dir_entries("/etc"));
}

TEST_F(PasswdHomeTest, LongAccountLineIsKept) {
    // The comment field is 6000 characters long. That line must come out whole with only its home
    // changed, and the line after it must still be parsed and rewritten.
    const std::string gecos(6000, 'g');
    const std::string original = "root:x:0:0:root:/root:/bin/sh\nlong:x:1026:100:" + gecos + ":/old:/bin/sh\n" +
                                 "after:x:1027:100::/old:/bin/sh\n";
    write_file(kPasswd, original);
    ASSERT_EQ(0, UPDTRewritePasswdHome());
    EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\nlong:x:1026:100:" + gecos +
                  ":/var/services/homes/long:/bin/sh\nafter:x:1027:100::/var/services/homes/after:/bin/sh\n",
              read_file(kPasswd));
}

TEST_F(PasswdHomeTest, FailedWriteLeavesPasswdAsItWas) {
    std::string original = "root:x:0:0:root:/root:/bin/sh\n";
    // Two hundred user lines make the rewritten file far larger than the 1024-byte limit set
    // below, so the write fails partway.
    for (int i = 0; i < 200; ++i)
        original += "user" + std::to_string(i) + ":x:" + std::to_string(1026 + i) + ":100::/old:/bin/sh\n";
    write_file(kPasswd, original);
    {
        // The limit applies only inside this scope. The failed write must return -1 with errno 27
        // logged as File too large, and passwd and the /etc listing must match what they were
        // before.
        kest::testing::FileSizeLimit limit(1024);
        EXPECT_EQ(-1, UPDTRewritePasswdHome());
    }
    EXPECT_EQ(original, read_file(kPasswd));
    EXPECT_EQ(std::vector<std::string>({"group", "passwd"}), dir_entries("/etc"));
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains("errno:27, message:File too large"));
}

// ---- mail package ----

class MailvaneUsersTest : public MigrationTest {};

TEST_F(MailvaneUsersTest, AddsMissingGroupsAndAccountsFirst) {
    // Each added line becomes the new first line. The failure test below shows postfix is added
    // before dovecot, which is why dovecot ends up above postfix and root stays last.
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\n");
    write_file(kShadow, "root:*:10933:0:99999:7:::\n");
    ASSERT_EQ(0, UPDTCreateMailvaneUsers());
    EXPECT_EQ("dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\nroot:x:0:\n", read_file(kGroup));
    EXPECT_EQ("dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\n",
              read_file(kPasswd));
    EXPECT_EQ("dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\nroot:*:10933:0:99999:7:::\n",
              read_file(kShadow));

    // A second run finds every name known.
    ASSERT_EQ(0, UPDTCreateMailvaneUsers());
    // A second run changes nothing: the group file is the same and shadow still has exactly 3
    // lines, so no name is added twice.
    EXPECT_EQ("dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\nroot:x:0:\n", read_file(kGroup));
    const std::string shadow = read_file(kShadow);
    EXPECT_EQ(3, std::count(shadow.begin(), shadow.end(), '\n'));
}

TEST_F(MailvaneUsersTest, KnownNamesAreLeftAlone) {
    // The postfix group and the dovecot account already exist with other ids. They stay where they
    // are with their ids unchanged, while the names still missing are added at the top.
    write_file(kGroup, "root:x:0:\npostfix:x:500:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\ndovecot:x:501:500::/x:/bin/sh\n");
    write_file(kShadow, "");
    ASSERT_EQ(0, UPDTCreateMailvaneUsers());
    EXPECT_EQ("dovecot:x:143:dovecot\nmaildrop:x:126:\nroot:x:0:\npostfix:x:500:\n", read_file(kGroup));
    EXPECT_EQ("postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\ndovecot:x:501:500::/x:/bin/sh\n",
              read_file(kPasswd));
    // An account without its shadow line gets it.
    EXPECT_EQ("dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\n", read_file(kShadow));
}

TEST_F(MailvaneUsersTest, AccountCutOffBeforeItsShadowLineIsCompleted) {
    // A run killed between the two lines of the postfix account.
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0:root:/root:/bin/sh\n");
    write_file(kShadow, "root:*:10933:0:99999:7:::\n");
    // The existing postfix account line is not duplicated. Only its shadow line and the whole
    // dovecot account are added.
    ASSERT_EQ(0, UPDTCreateMailvaneUsers());
    EXPECT_EQ("dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\n",
              read_file(kPasswd));
    EXPECT_EQ("dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\nroot:*:10933:0:99999:7:::\n",
              read_file(kShadow));
}

TEST_F(MailvaneUsersTest, FailedAdditionStopsAndKeepsEarlierLines) {
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\n");
    // Putting a directory where the shadow file should be makes adding a shadow line fail.
    fs::create_directory(kShadow);
    // The failure on the postfix shadow line returns -1, and the postfix passwd line written just
    // before it is kept.
    EXPECT_EQ(-1, UPDTCreateMailvaneUsers());
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains(" Failed to KLIBFileAddLine in to /etc/shadow."));
    EXPECT_EQ("postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0:root:/root:/bin/sh\n",
              read_file(kPasswd))
        << "the dovecot account is not tried after the failure";
}

// ---- FTP service accounts ----

constexpr const char *kSmbPasswd = "/usr/kest/etc/private/smbpasswd";
// This group line lists nobody twice, and the expected files reproduce it exactly.
constexpr const char *kFtpGroupLine = "ftp:x:21:nobody,ftp,nobody\n";
constexpr const char *kFtpPasswdLine = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
// anonymous uses uid and gid 21, the same as ftp.
constexpr const char *kAnonymousPasswdLine = "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
constexpr const char *kFtpShadowLine = "ftp:*:10933:0:99999:7:::\n";
constexpr const char *kAnonymousShadowLine = "anonymous:*:10933:0:99999:7:::\n";

// The account files before and after the FTP fix-up.
struct FtpFilesCase {
    // label only names the case in test output, through PrintTo.
    const char *label;
    std::string group, passwd, shadow;
    std::string group_after, passwd_after, shadow_after;
};

// Lets gtest print the case label instead of dumping every string field.
void PrintTo(const FtpFilesCase &c, std::ostream *out) { *out << c.label; }

class FtpLinesTest : public MigrationTest, public ::testing::WithParamInterface<FtpFilesCase> {};

TEST_P(FtpLinesTest, MissingNamesAreAddedAsFirstLines) {
    const FtpFilesCase &c = GetParam();
    write_file(kGroup, c.group);
    write_file(kPasswd, c.passwd);
    write_file(kShadow, c.shadow);
    ASSERT_EQ(0, UPDTAddFtpAccounts());
    EXPECT_EQ(c.group_after, read_file(kGroup));
    EXPECT_EQ(c.passwd_after, read_file(kPasswd));
    EXPECT_EQ(c.shadow_after, read_file(kShadow));
}

const std::string kRoot = "root:x:0:0:root:/root:/bin/sh\n";
const std::string kRootShadow = "root:*:10933:0:99999:7:::\n";

// In "already right" nothing moves, even though the ftp lines are not first. In "empty group
// file", anonymous is added before ftp, and each added line goes on top, so ftp ends up first. In
// "system ftp account", the existing group line stays, only anonymous joins passwd, and shadow
// gains both lines.
INSTANTIATE_TEST_SUITE_P(
    AccountFiles, FtpLinesTest,
    ::testing::Values(
        FtpFilesCase{"already right", std::string("users:x:100:\n") + kFtpGroupLine,
                     kRoot + kAnonymousPasswdLine + kFtpPasswdLine, kRootShadow + kAnonymousShadowLine + kFtpShadowLine,
                     std::string("users:x:100:\n") + kFtpGroupLine, kRoot + kAnonymousPasswdLine + kFtpPasswdLine,
                     kRootShadow + kAnonymousShadowLine + kFtpShadowLine},
        FtpFilesCase{"empty group file", "", kRoot, kRootShadow, kFtpGroupLine,
                     kFtpPasswdLine + (kAnonymousPasswdLine + kRoot),
                     kFtpShadowLine + (kAnonymousShadowLine + kRootShadow)},
        // A system account may keep a reserved name: it is not copied, but it
        // gets the shadow line it lacked.
        FtpFilesCase{"system ftp account", std::string("ftp:x:21:\n"), kRoot + "ftp:x:500:21::/srv/ftp:/bin/false\n",
                     kRootShadow, "ftp:x:21:\n", kAnonymousPasswdLine + kRoot + "ftp:x:500:21::/srv/ftp:/bin/false\n",
                     kFtpShadowLine + (kAnonymousShadowLine + kRootShadow)}));

// An appliance whose administrator made the accounts ftp (uid 1030), ftp1
// and ftp2, each with a Samba line.
class FtpRelocationTest : public MigrationTest {
protected:
    // These distinct values let the copy's shadow and Samba fields be traced back to ftp's own.
    static constexpr const char *kFtpHash = "$1$FtPsAlT1$abcdefghijklmnopqrstuv";
    static constexpr const char *kFtpLM = "0123456789ABCDEF0123456789ABCDEF";
    static constexpr const char *kFtpNT = "FEDCBA9876543210FEDCBA9876543210";

    void SetUp() override {
        MigrationTest::SetUp();
        // The user-made ftp has uid 1030, and ftp1 and ftp2 already take the next two names.
        write_file(kPasswd, kRoot + "admin:x:1024:100::/var/services/homes/admin:/bin/sh\n"
                                    "ftp:x:1030:100:Files Person:/var/services/homes/ftp:/bin/sh\n"
                                    "ftp1:x:1031:100::/var/services/homes/ftp1:/bin/sh\n"
                                    "ftp2:x:1032:100::/var/services/homes/ftp2:/bin/sh\n");
        write_file(kShadow, kRootShadow + "admin:*:14000:0:99999:7:::\nftp:" + kFtpHash +
                                ":14000:0:99999:7:::\nftp1:*:14000:0:99999:7:::\nftp2:*:14000:0:99999:7:::\n");
        std::string smb;
        // admin, ftp1 and ftp2 get filler hashes of 32 X's, so only ftp carries the LM and NT
        // values checked later.
        for (const char *user : {"admin:1024", "ftp1:1031", "ftp2:1032"})
            smb += std::string(user) + ":" + std::string(32, 'X') + ":" + std::string(32, 'X') +
                   ":[U          ]:LCT-00000000:\n";
        smb += std::string("ftp:1030:") + kFtpLM + ":" + kFtpNT + ":[U          ]:LCT-00000000:\n";
        write_file(kSmbPasswd, smb);
        write_file(kGroup, "root:x:0:\nsmmsp:x:25:admin\nusers:x:100:\n");
        write_file("/etc/group_desc", "users:All users\n");
        write_file("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n");
        // The Samba hashes of a new password follow the code page.
        write_file("/etc/kestinfo.conf", "runsamba=\"no\"\ncodepage=\"enu\"\n");
    }

    // The fields of the line of `user` in a colon-separated file.
    static std::vector<std::string> fields_of(const char *file, const std::string &user) {
        // Returns the fields of the first line whose name is exactly user, compared
        // case-sensitively. Returns an empty vector when no line matches. getline drops a trailing
        // empty field but keeps empty fields in the middle.
        std::istringstream in(read_file(file));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(user + ":", 0) != 0) continue;
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
            return fields;
        }
        return {};
    }

    void expect_copy_of_ftp(const std::string &copy) {
        // The copy must be visible through getpwnam, so it has to be a line the C library's parser
        // accepts.
        const struct passwd *account = ::getpwnam(copy.c_str());
        ASSERT_NE(nullptr, account) << copy << "\n" << log_text() << read_file(kPasswd);
        EXPECT_EQ(100u, account->pw_gid);
        // The copy needs a new uid above 1024 and different from 1030, while keeping ftp's group,
        // comment and passwords.
        EXPECT_GT(account->pw_uid, 1024u);
        EXPECT_NE(1030u, account->pw_uid);
        EXPECT_STREQ("Files Person", account->pw_gecos);
        std::vector<std::string> shadow = fields_of(kShadow, copy);
        ASSERT_GE(shadow.size(), 2u);
        EXPECT_EQ(kFtpHash, shadow[1]);
        // In a Samba line, field 2 is the LM hash and field 3 is the NT hash.
        std::vector<std::string> smb = fields_of(kSmbPasswd, copy);
        ASSERT_GE(smb.size(), 4u);
        EXPECT_EQ(kFtpLM, smb[2]);
        EXPECT_EQ(kFtpNT, smb[3]);
    }
};

TEST_F(FtpRelocationTest, UserMadeFtpIsCopiedToTheFirstFreeNameWithItsPasswords) {
    ASSERT_EQ(0, UPDTAddFtpAccounts()) << log_text();
    // ftp1 and ftp2 are taken, so the first free name is ftp3.
    expect_copy_of_ftp("ftp3");
    // The original stays, so the service account is not added under its name.
    EXPECT_EQ((std::vector<std::string>{"ftp", "x", "1030", "100", "Files Person", "/var/services/homes/ftp", "/bin/sh"}),
              fields_of(kPasswd, "ftp"));
    EXPECT_EQ(kFtpHash, fields_of(kShadow, "ftp").at(1));
    // The service group line still goes first in /etc/group and anonymous still goes first in
    // passwd. anonymous was not taken, so no anonymous1 copy is made.
    EXPECT_EQ(kFtpGroupLine, read_file(kGroup).substr(0, std::string(kFtpGroupLine).size()));
    EXPECT_EQ(kAnonymousPasswdLine, read_file(kPasswd).substr(0, std::string(kAnonymousPasswdLine).size()));
    EXPECT_EQ(std::string::npos, read_file(kPasswd).find("anonymous1"));
    kest::testing::expect_account_files_valid();
}

TEST_F(FtpRelocationTest, ANameTakenInAnotherLetterCaseIsNotFree) {
    // FTP3 in upper case occupies ftp3, so the copy goes to ftp4 and FTP3's own hash is left
    // untouched.
    write_file(kPasswd, read_file(kPasswd) + "FTP3:x:1033:100::/var/services/homes/FTP3:/bin/sh\n");
    write_file(kShadow, read_file(kShadow) + "FTP3:$1$other123$zyxwvutsrqponmlkjihgfe:14000:0:99999:7:::\n");
    ASSERT_EQ(0, UPDTAddFtpAccounts());
    expect_copy_of_ftp("ftp4");
    EXPECT_EQ("$1$other123$zyxwvutsrqponmlkjihgfe", fields_of(kShadow, "FTP3").at(1));
}

TEST_F(FtpRelocationTest, UserMadeFtpGroupIsCopiedWithItsGidAndMembers) {
    // This ftp group is user-made. No group is named ftp1, so its copy takes that name, even
    // though the account copy became ftp3.
    write_file(kGroup, "root:x:0:\nsmmsp:x:25:admin\nusers:x:100:\nftp:x:65540:admin,ftp2\n");
    ASSERT_EQ(0, UPDTAddFtpAccounts()) << log_text();
    const struct group *copy = ::getgrnam("ftp1");
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(65540u, copy->gr_gid);
    std::vector<std::string> members;
    for (char **member = copy->gr_mem; *member; ++member) members.emplace_back(*member);
    EXPECT_NE(members.end(), std::find(members.begin(), members.end(), "admin"));
    EXPECT_NE(members.end(), std::find(members.begin(), members.end(), "ftp2"));
    // The group named ftp still resolves to gid 65540.
    const struct group *original = ::getgrnam("ftp");
    ASSERT_NE(nullptr, original);
    EXPECT_EQ(65540u, original->gr_gid);
}

TEST_F(FtpRelocationTest, NoFreeNameFailsTheFixup) {
    std::string passwd = read_file(kPasswd), shadow = read_file(kShadow);
    // With ftp1 and ftp2 already present, adding ftp3 through ftp127 leaves no free candidate
    // name. The fix-up must return -1 and leave passwd byte for byte unchanged.
    for (int i = 3; i <= 127; ++i) {
        passwd += "ftp" + std::to_string(i) + ":x:" + std::to_string(1100 + i) + ":100::/nonexist:/bin/sh\n";
        shadow += "ftp" + std::to_string(i) + ":*:14000:0:99999:7:::\n";
    }
    write_file(kPasswd, passwd);
    write_file(kShadow, shadow);
    EXPECT_EQ(-1, UPDTAddFtpAccounts());
    EXPECT_EQ(passwd, read_file(kPasswd));
}

// ---- the user settings file ----

struct UserConfCase {
    const char *label;
    const char *kestinfo;
    const char *mail;  // null: no /etc/mail
    const char *expected;
};

void PrintTo(const UserConfCase &c, std::ostream *out) { *out << c.label; }

class UserConfTest : public MigrationTest, public ::testing::WithParamInterface<UserConfCase> {};

TEST_P(UserConfTest, OneLinePerUserMadeAccount) {
    const UserConfCase &c = GetParam();
    // Only alice and bob appear in the output, alice first, even though bob comes first in passwd.
    // root, sys, admin and guest get no line.
    write_file(kPasswd, kRoot + "sys:x:500:100::/:/bin/false\nadmin:x:1024:100::/:/bin/sh\n"
                                "guest:x:1025:100::/:/bin/false\nbob:x:1027:100::/:/bin/sh\n"
                                "alice:x:1026:100::/:/bin/sh\n");
    write_file(kShadow, "");
    write_file(kGroup, "users:x:100:\n");
    write_file(kSmbPasswd, "");
    write_file("/etc/kestinfo.conf", c.kestinfo);
    if (c.mail) write_file("/etc/mail", c.mail);
    ASSERT_FALSE(kest::testing::file_exists("/etc/kestuser.conf"));  // as on the old firmware
    ASSERT_EQ(0, UPDTCreateUserConf()) << log_text();
    EXPECT_EQ(c.expected, read_file("/etc/kestuser.conf"));
    // The file is created with mode 0644.
    EXPECT_EQ(0644u, status_of("/etc/kestuser.conf").st_mode & 07777);
}

// The middle field is 11 only when download_enabled is exactly "yes", and 3 otherwise, including
// "Yes" or no key at all. The last field is the user's address from /etc/mail, or empty when the
// user has no entry or the file is missing.
INSTANTIATE_TEST_SUITE_P(
    Settings, UserConfTest,
    ::testing::Values(
        UserConfCase{"downloads enabled", "download_enabled=\"yes\"\n", "alice=\"alice@example.com\"\n",
                     "alice:11:alice@example.com\nbob:11:\n"},
        UserConfCase{"Yes is not yes", "download_enabled=\"Yes\"\n", "alice=\"alice@example.com\"\n",
                     "alice:3:alice@example.com\nbob:3:\n"},
        UserConfCase{"no download key", "hostname=\"kest\"\n", "bob=\"b@example.com\"\n", "alice:3:\nbob:3:b@example.com\n"},
        UserConfCase{"no mail file", "download_enabled=\"yes\"\n", nullptr, "alice:11:\nbob:11:\n"}));

// ---- through the update pass ----

TEST_F(MigrationTest, UpdatePassRunsTheAccountFixups) {
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\nalice:x:1026:100::/old:/bin/sh\n");
    write_file(kShadow, "");
    // Turns on the passwd-home and mail-account fix-ups for the pass. The result shows both ran:
    // the mail accounts are on top and alice's home is rewritten.
    gblRewritePasswdHome = gblCreateMailvaneUsers = 1;
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\n"
              "alice:x:1026:100::/var/services/homes/alice:/bin/sh\n",
              read_file(kPasswd));
    // Neither fix-up's failure message may appear in the log.
    EXPECT_FALSE(kest::log::captured_contains("Rewrite /etc/passwd user home failed."));
    EXPECT_FALSE(kest::log::captured_contains("Create mailvane users failed."));
}

}  // namespace
