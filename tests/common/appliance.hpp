// Test support: the appliance sandbox every test runs in.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kest::testing {

// True inside the appliance sandbox (the runner provides the marker).
bool in_sandbox();

// Empties the appliance root's directories and lays out the empty skeleton
// again, so a test does not see what an earlier one left.
void reset_appliance_root();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

// The password scrambler's set-up as the firmware ships it in
// /etc.defaults/kestinfo.conf.
inline constexpr const char *kScramblerFactorySettings =
    "strcrypt_key=\"kEst0R0tr\"\nstrcrypt_salt=\"kS\"\nstrcrypt_seed=\"7919\"\n";

// A test on a clean appliance root, with the system log captured in memory.
class ApplianceTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A fresh directory of this test's own, for operations that take a path.
    std::string own_dir() const { return "/tmp/test.own"; }
};

}  // namespace kest::testing
