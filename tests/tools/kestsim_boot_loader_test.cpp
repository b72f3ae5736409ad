// End to end on a simulated appliance whose boot loader's FIS entry has a
// data length of 0 (all of it looks spare) while the new kernel outgrew its
// partition: the update must get the kernel its room elsewhere and never
// send the boot loader's device a single request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "tools/kestsim/kestsim_lib.hpp"

namespace kest::testing {
namespace {

namespace ks = kest::kestsim;
namespace sim = kest::sim;

class KestsimBootLoaderTest : public ApplianceTest {};

TEST_F(KestsimBootLoaderTest, BootLoaderWithDataLength0NeverGivesTheKernelBlocks) {
    ks::ApplianceSpec spec;
    spec.fis_damage.push_back({"RedBoot", "datalen", 0});
    auto problems = ks::create_appliance("/", spec);
    ASSERT_TRUE(problems.empty()) << problems.front();
    ks::PackageSpec package;
    package.images = std::vector<ks::PackageImage>{{"zImage", 900000}, {"rd.bin", 100}};
    problems = ks::create_package("/", package);
    ASSERT_TRUE(problems.empty()) << problems.front();
    const std::string boot_loader = read_file(sim::device_file("/", 0));

    ks::RunOptions options;
    options.updater = KESTSIM_UPDATER;
    options.timeout_seconds = 100;
    ks::RunResult result = ks::run_updater("/", options);
    ASSERT_TRUE(result.started) << result.error;

    std::vector<std::string> to_boot_loader;
    for (const std::string &line : sim::flash_requests("/"))
        if (line.rfind("mtd0 ", 0) == 0) to_boot_loader.push_back(line);
    EXPECT_TRUE(to_boot_loader.empty()) << to_boot_loader.front();
    EXPECT_TRUE(read_file(sim::device_file("/", 0)) == boot_loader);

    // The ramdisk beside the kernel gives it the blocks: the update goes
    // through, and the library archive, without an image, stays where it is.
    ASSERT_EQ(0, result.status) << ks::format_run(result);
    ks::Inspection inspection = ks::inspect("/");
    EXPECT_TRUE(inspection.audit.empty()) << inspection.audit.front();
    for (const ks::PartitionChange &change : inspection.changes) {
        SCOPED_TRACE(change.name + ": " + change.what);
        if (change.name == "zImage" || change.name == "rd.gz") {
            EXPECT_EQ("new", change.state);
        } else if (change.name != "FIS Directory") {
            EXPECT_FALSE(change.changed);
        }
    }
    for (const ks::FisEntry &entry : inspection.fis) {
        if (entry.name == "zImage") {
            EXPECT_EQ(14u * 0x10000, entry.size);
        }
        if (entry.name == "RedBoot") {
            EXPECT_EQ(0u, entry.data_length);
        }
    }
}

}  // namespace
}  // namespace kest::testing
