#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr const char *kGroup = "/etc/group";
constexpr const char *kPasswd = "/etc/passwd";
constexpr const char *kShadow = "/etc/shadow";

// ---- smmsp ----

class SmmspGroupTest : public MigrationTest, public ::testing::WithParamInterface<TextChange> {};

TEST_P(SmmspGroupTest, AdminJoinsTheGroup) {
    const std::string head = "root:x:0:\nmail:x:12:smmsp,nobody\n";
    const std::string tail = "users:x:100:\n";
    write_file(kGroup, head + GetParam().before + "\n" + tail);
    CheckAndUpdateSmmspGroup();
    EXPECT_EQ(head + GetParam().after + "\n" + tail, read_file(kGroup));
    EXPECT_TRUE(kest::log::captured().empty());
}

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
    EXPECT_EQ(0644u, status_of(kPasswd).st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>({"group", "passwd"}), dir_entries("/etc"));
}

TEST_F(PasswdHomeTest, LongAccountLineIsKept) {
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
    for (int i = 0; i < 200; ++i)
        original += "user" + std::to_string(i) + ":x:" + std::to_string(1026 + i) + ":100::/old:/bin/sh\n";
    write_file(kPasswd, original);
    {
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
    EXPECT_EQ("dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\nroot:x:0:\n", read_file(kGroup));
    const std::string shadow = read_file(kShadow);
    EXPECT_EQ(3, std::count(shadow.begin(), shadow.end(), '\n'));
}

TEST_F(MailvaneUsersTest, KnownNamesAreLeftAlone) {
    write_file(kGroup, "root:x:0:\npostfix:x:500:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\ndovecot:x:501:500::/x:/bin/sh\n");
    write_file(kShadow, "");
    ASSERT_EQ(0, UPDTCreateMailvaneUsers());
    EXPECT_EQ("dovecot:x:143:dovecot\nmaildrop:x:126:\nroot:x:0:\npostfix:x:500:\n", read_file(kGroup));
    EXPECT_EQ("postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\ndovecot:x:501:500::/x:/bin/sh\n",
              read_file(kPasswd));
    EXPECT_EQ("postfix:*:10933:0:99999:7:::\n", read_file(kShadow));
}

TEST_F(MailvaneUsersTest, FailedAdditionStopsAndKeepsEarlierLines) {
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\n");
    fs::create_directory(kShadow);
    EXPECT_EQ(-1, UPDTCreateMailvaneUsers());
    EXPECT_TRUE(kest::log::captured_contains("updater.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains(" Failed to KLIBFileAddLine in to /etc/shadow."));
    EXPECT_EQ("postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0:root:/root:/bin/sh\n",
              read_file(kPasswd))
        << "the dovecot account is not tried after the failure";
}

// ---- through the update pass ----

TEST_F(MigrationTest, UpdatePassRunsTheAccountFixups) {
    write_file(kGroup, "root:x:0:\n");
    write_file(kPasswd, "root:x:0:0:root:/root:/bin/sh\nalice:x:1026:100::/old:/bin/sh\n");
    write_file(kShadow, "");
    gblRewritePasswdHome = gblCreateMailvaneUsers = 1;
    EXPECT_EQ(0, UPDTUpdateConfig());
    EXPECT_EQ("dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\n"
              "root:x:0:0:root:/root:/bin/sh\n"
              "alice:x:1026:100::/var/services/homes/alice:/bin/sh\n",
              read_file(kPasswd));
    EXPECT_FALSE(kest::log::captured_contains("Rewrite /etc/passwd user home failed."));
    EXPECT_FALSE(kest::log::captured_contains("Create mailvane users failed."));
}

}  // namespace
