// A default simulated appliance carries the account files every appliance
// has, so that an update from any build runs each account fix-up on them;
// a fix-up that fails without failing the update is named in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace kest::testing {
namespace {

class KestsimDefaultAccountsTest : public ApplianceTest {
protected:
    const std::string root = "/tmp/accounts";

    Output update_from(const std::string &build) {
        Output created = kestsim({"create", root, "--build", build});
        EXPECT_EQ(0, created.status) << created.text;
        Output packaged = kestsim({"package", root});
        EXPECT_EQ(0, packaged.status) << packaged.text;
        return kestsim({"run", root});
    }
};

TEST_F(KestsimDefaultAccountsTest, UpdateFromBuild100RunsEveryAccountFixUpWithoutAFailedStep) {
    Output run = update_from("100");
    ASSERT_EQ(0, run.status) << run.text;
    EXPECT_FALSE(run.has("Warning:")) << run.text;
    EXPECT_EQ("Verdict: UPDATED from 2.3.0.100 to 2.3.0.800", run.lines().back());
    EXPECT_TRUE(std::filesystem::exists(root + "/etc/kestuser.conf"));
    const std::string passwd = read_file(root + "/etc/passwd");
    EXPECT_NE(std::string::npos, passwd.find("admin:x:1024:100:System default user:/var/services/homes/admin:"))
        << passwd;
    EXPECT_NE(std::string::npos, passwd.find("\nanonymous:x:21:21:")) << passwd;
    EXPECT_NE(std::string::npos, passwd.find("\npostfix:x:125:125:")) << passwd;
    const std::string group = read_file(root + "/etc/group");
    EXPECT_NE(std::string::npos, group.find("\nsmmsp:x:25:admin,nobody\n")) << group;
    EXPECT_NE(std::string::npos, group.find("\nftp:x:21:")) << group;
}

TEST_F(KestsimDefaultAccountsTest, ApplianceOfALaterBuildHasWhatItsFixUpsMade) {
    Output created = kestsim({"create", root, "--build", "800"});
    ASSERT_EQ(0, created.status) << created.text;
    EXPECT_NE(std::string::npos, read_file(root + "/etc/passwd").find("/var/services/homes/admin:"));
    EXPECT_NE(std::string::npos, read_file(root + "/etc/group").find("\npostfix:x:125:postfix\n"));
    EXPECT_TRUE(std::filesystem::exists(root + "/etc/kestuser.conf"));
    EXPECT_NE(std::string::npos, read_file(root + "/usr/kest/etc/smb.conf").find("[public]"));
    EXPECT_NE(std::string::npos, read_file(root + "/usr/kest/etc/private/smbpasswd").find("guest:1025:"));
    EXPECT_EQ("users:All users\n", read_file(root + "/etc/group_desc"));
}

TEST_F(KestsimDefaultAccountsTest, StepThatFailedWithoutFailingTheUpdateIsAWarning) {
    Output created = kestsim({"create", root});
    ASSERT_EQ(0, created.status) << created.text;
    // Without the Samba password file the user database cannot open.
    std::filesystem::remove(root + "/usr/kest/etc/private/smbpasswd");
    Output packaged = kestsim({"package", root});
    ASSERT_EQ(0, packaged.status) << packaged.text;
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    EXPECT_TRUE(run.has("\nWarning: Create /etc/kestuser failed.\n")) << run.text;
    // The library calls inside the step are its detail, in the full log.
    EXPECT_FALSE(run.has("kesterr")) << run.text;
    EXPECT_EQ("Verdict: UPDATED from 2.3.0.700 to 2.3.0.800", run.lines().back());
}

}  // namespace
}  // namespace kest::testing
