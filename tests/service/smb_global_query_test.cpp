/*
 * Tests KESTSmbGlobalQuery, which reads the [global] section of smb.conf and returns a domain name
 * plus a flag for domain membership. It can also report whether Samba is set to run according to
 * kestinfo.conf. The fixture writes the given global lines ahead of a [homes] section with decoy
 * workgroup and realm keys, so a value read from the wrong section shows up as a wrong name.
 */
#include <kest/error.h>
#include <kest/smb.h>

#include <gtest/gtest.h>

#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

constexpr const char *kSmbConf = "/usr/kest/etc/smb.conf";

class SmbGlobalQueryTest : public ApplianceTest {
protected:
    // Rewrites smb.conf around the given global lines and resets domain to -7, so a call that
    // never sets it is noticed.
    int query(const std::string &global, int *running = nullptr) {
        write_file(kSmbConf, "[global]\n" + global + "[homes]\nworkgroup = NOT_THIS\nrealm = NOR_THIS\n");
        domain = -7;
        return KESTSmbGlobalQuery(name, sizeof name, &domain, running);
    }
    char name[KEST_SMB_DOMAIN_NAME_SIZE] = {};
    int domain = -7;
};

TEST_F(SmbGlobalQueryTest, NameAndDomainFlag) {
    struct Case {
        const char *global;
        const char *name;
        int domain;
    };
    // security = ads takes the realm with flag 1, and domain takes the workgroup with flag 1.
    // Anything else takes the workgroup with flag 0, including an uppercase ADS. Values are
    // trimmed of surrounding blanks.
    const Case cases[] = {
        {"security = ads\nrealm = R1\nworkgroup = W1\n", "R1", 1},
        {"security = domain\nrealm = R1\nworkgroup = W1\n", "W1", 1},
        {"\tsecurity=user\n workgroup = WORKGROUP \n", "WORKGROUP", 0},
        {"security = ADS\nworkgroup = W1\n", "W1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.global);
        ASSERT_EQ(0, query(c.global));
        EXPECT_STREQ(c.name, name);
        EXPECT_EQ(c.domain, domain);
    }
}

TEST_F(SmbGlobalQueryTest, MissingKeysAndFiles) {
    // Each missing key fails the call with a log naming that key. realm is required only when
    // security is ads.
    EXPECT_EQ(-1, query("security = ads\nworkgroup = W1\n"));
    EXPECT_TRUE(kest::log::captured_contains("wins_query1.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains("key [realm] not found or error!!"));
    EXPECT_EQ(-1, query("security = user\n"));
    EXPECT_TRUE(kest::log::captured_contains("key [workgroup] not found or error!!"));
    EXPECT_EQ(-1, query("workgroup = W1\n"));
    EXPECT_TRUE(kest::log::captured_contains("key [security] not found or error!!"));

    ::unlink(kSmbConf);
    EXPECT_EQ(-1, KESTSmbGlobalQuery(name, sizeof name, &domain, nullptr));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    // With the file removed, reading the section fails with ERR_KLIB_OPEN.
    EXPECT_TRUE(kest::log::captured_contains("KLIBFileGetSection failed [900]!!"));
    EXPECT_EQ(-1, KESTSmbGlobalQuery(nullptr, 16, &domain, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

// ABCDEFGH needs 9 bytes with its terminator. An 8-byte buffer fails and is left zeroed, while a
// 9-byte one succeeds.
TEST_F(SmbGlobalQueryTest, NameThatDoesNotFitIsRefusedWhole) {
    write_file(kSmbConf, "[global]\nsecurity = user\nworkgroup = ABCDEFGH\n");
    char small[8];
    EXPECT_EQ(-1, KESTSmbGlobalQuery(small, sizeof small, &domain, nullptr));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(std::string(sizeof small, '\0'), std::string(small, sizeof small));
    char exact[9];
    ASSERT_EQ(0, KESTSmbGlobalQuery(exact, sizeof exact, &domain, nullptr));
    EXPECT_STREQ("ABCDEFGH", exact);
}

TEST_F(SmbGlobalQueryTest, RunningFlagFromKestinfo) {
    struct Case {
        const char *kestinfo;
        int running;
    };
    // runsamba must equal yes, in any case. A missing key, an extra letter or no file at all means
    // not running.
    const Case cases[] = {
        {"runsamba=\"YES\"\n", 1},
        {"runsamba=\"yes\"\n", 1},
        {"runsamba=\"no\"\n", 0},
        {"other=\"yes\"\n", 0},
        {"runsamba=\"yess\"\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kestinfo);
        write_file("/etc/kestinfo.conf", c.kestinfo);
        int running = -7;
        ASSERT_EQ(0, query("security = domain\nworkgroup = W1\n", &running));
        EXPECT_EQ(c.running, running);
        EXPECT_EQ(c.running, KESTSmbIsRunning());
    }
    ::unlink("/etc/kestinfo.conf");
    EXPECT_EQ(0, KESTSmbIsRunning());
}

}  // namespace
