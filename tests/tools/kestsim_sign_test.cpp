// Signed packages through kestsim as a person uses it: keygen, create
// --trust, package --sign, and the run's report of a refused package.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

class KestsimSignTest : public ApplianceTest {
protected:
    const std::string root = "/tmp/appliance";
    const std::string keys = "/tmp/keys";
    // Clears the key folder so keygen never meets a key pair from an earlier test; the first test
    // shows keygen refuses to replace one.
    void SetUp() override {
        ApplianceTest::SetUp();
        fs::remove_all(keys);
    }
};

TEST_F(KestsimSignTest, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverReplacesIt) {
    Output made = kestsim({"keygen", keys, "--name", "maker"});
    ASSERT_EQ(0, made.status) << made.text;
    struct stat status;
    ASSERT_EQ(0, ::stat((keys + "/maker.key").c_str(), &status));
    // Masking with 07777 drops the file-type bits, so 0600 means read and write for the owner
    // only, with no setuid, setgid or sticky bit.
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_TRUE(made.has("Made the folder " + keys + "\n")) << made.text;
    EXPECT_TRUE(made.has("Fingerprint: SHA256:")) << made.text;
    const std::string secret = read_file(keys + "/maker.key");
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(secret.rfind("ed25519-private ", 0), 0u);
    // The prefix "ed25519-private " is 16 characters long, so this takes the 64 characters after
    // it and checks that keygen's output never contains them.
    EXPECT_FALSE(made.has(secret.substr(16, 64))) << "the private key was shown";

    Output again = kestsim({"keygen", keys, "--name", "maker"});
    EXPECT_EQ(1, again.status);
    EXPECT_TRUE(again.has("not replacing the key pair")) << again.text;
    EXPECT_EQ(secret, read_file(keys + "/maker.key"));
    // Handing create a private key file as a trust key is a usage error, exit 2.
    EXPECT_EQ(2, kestsim({"create", root, "--trust", keys + "/maker.key"}).status) << "a private key is no trust";
}

// A folder that is not there, nor the one above it, is more likely a
// typing error: nothing is made.
TEST_F(KestsimSignTest, KeygenRefusesAFolderDeepUnderOneThatIsMissing) {
    // SetUp removed /tmp/keys, so the parent keys/deep is missing as well, and keygen exits 1
    // without making any folder.
    Output refused = kestsim({"keygen", keys + "/deep/dir"});
    EXPECT_EQ(1, refused.status) << refused.text;
    EXPECT_TRUE(refused.has("no folder " + keys + "/deep to make " + keys + "/deep/dir in: make it first"))
        << refused.text;
    EXPECT_FALSE(fs::exists(keys));
}

TEST_F(KestsimSignTest, SignedPackageInstallsAndAnUnsignedOneIsRefusedUnderThePolicy) {
    Output made = kestsim({"keygen", keys});
    ASSERT_EQ(0, made.status) << made.text;
    // keygen without --name writes package.key and package.pub, and this test relies on those
    // names.
    Output created = kestsim({"create", root, "--trust", keys + "/package.pub"});
    ASSERT_EQ(0, created.status) << created.text;
    // keygen names the file the key becomes on the appliance.
    const std::string prefix = "On an appliance (create --trust): ";
    const size_t at = made.text.find(prefix);
    ASSERT_NE(std::string::npos, at) << made.text;
    // Takes the text from the end of the prefix up to the end of its line: the length is the
    // newline's position minus at minus the prefix's length.
    const std::string installed = made.text.substr(at + prefix.size(), made.text.find('\n', at) - at - prefix.size());
    EXPECT_EQ(0u, installed.rfind("/etc.defaults/update_keys/", 0)) << installed;
    // The installed trust key is a byte copy of the public key.
    EXPECT_EQ(read_file(keys + "/package.pub"), read_file(root + installed));
    Output packaged = kestsim({"package", root, "--sign", keys + "/package.key"});
    ASSERT_EQ(0, packaged.status) << packaged.text;
    EXPECT_TRUE(packaged.has("MANIFEST.sig")) << packaged.text;
    Output run = kestsim({"run", root});
    EXPECT_EQ(0, run.status) << run.text;
    EXPECT_TRUE(run.has("Verdict: UPDATED from 2.3.0.700 to 2.3.0.800")) << run.text;

    // Recreates the root with --force, keeping the same trust key and adding
    // update_require_signed=yes. The next package has no manifest, so the run must refuse it with
    // 26 before the updater starts.
    Output policy = kestsim({"create", root, "--force", "--trust", keys + "/package.pub", "--set",
                             "/etc.defaults/kestinfo.conf:update_require_signed=yes"});
    ASSERT_EQ(0, policy.status) << policy.text;
    ASSERT_EQ(0, kestsim({"package", root, "--no-manifest"}).status);
    Output refused = kestsim({"run", root});
    EXPECT_EQ(26, refused.status) << refused.text;
    EXPECT_TRUE(refused.has("Flash: untouched")) << refused.text;
    EXPECT_TRUE(refused.has("Exit code 26: the package was refused before anything was changed")) << refused.text;
    EXPECT_TRUE(refused.has("Cause: package refused: manifest MANIFEST missing, and signed packages are required"))
        << refused.text;
    EXPECT_TRUE(refused.has("Verdict: FAILED, the flash is untouched")) << refused.text;
    EXPECT_TRUE(refused.has("refused before its updater started")) << refused.text;
}

TEST_F(KestsimSignTest, APackageWhoseUpdaterWasSwappedIsRefusedBeforeItRuns) {
    ASSERT_EQ(0, kestsim({"keygen", keys, "--name", "package"}).status);
    ASSERT_EQ(0, kestsim({"create", root, "--trust", keys + "/package.pub"}).status);
    ASSERT_EQ(0, kestsim({"package", root, "--sign", keys + "/package.key"}).status);
    // The updater ships in the package, listed and signed with the rest.
    const std::string package = root + "/volume1/upd@te";
    EXPECT_NE(std::string::npos, read_file(package + "/MANIFEST").find(" updater\n"));
    const std::string ran = root + "/volume1/swapped-ran";
    // If run, the script creates /volume1/swapped-ran on the appliance, which is ran under the
    // root, so the file's absence later shows nothing executed it.
    write_file(package + "/updater", "#!/bin/sh\n: > /volume1/swapped-ran\n");
    // Making it executable leaves the manifest check as the only thing that can keep it from
    // running.
    ASSERT_EQ(0, ::chmod((package + "/updater").c_str(), 0755));

    Output run = kestsim({"run", root});
    EXPECT_EQ(26, run.status) << run.text;
    EXPECT_TRUE(run.has("Cause: package refused: file [updater] "))
        << run.text;
    EXPECT_TRUE(run.has("Flash: untouched")) << run.text;
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the swapped updater ran";
    // The standalone package verifier must reach the same verdict, 26, on the package directory.
    Output verified = run_program({KEST_VERIFY_PACKAGE_TOOL, package});
    EXPECT_EQ(26, verified.status) << verified.text;
}

}  // namespace
}  // namespace kest::testing
