// The steps of the disk-on-chip update one by one: the layout the kernel
// reports, the plan in units, the re-division, and their refusals; and the
// simulated chip they work on.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <kest/mtd.h>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/log.hpp"
#include "updater/disk_on_chip/msys_fixture.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/flash/fis_entry.hpp"

using kest::testing::kUnit;
using kest::testing::MSysTest;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

using Entries = std::array<unsigned char, 8 * 256>;

class MSysStepsTest : public MSysTest {
protected:
    // Fills 8 directory entries of 256 bytes each from the kernel's answer, and expects all 8 to
    // be reported.
    Entries layout() {
        Entries entries{};
        EXPECT_EQ(8, UPDTMSysGetPartitionInfo(entries.data()));
        return entries;
    }
};

TEST_F(MSysStepsTest, LayoutIsReportedAsADirectoryOfEightEntries) {
    build();
    // The simulated chip makes the platform report a disk-on-chip.
    EXPECT_EQ(1, KESTMTDIsMSys());
    Entries entries = layout();

    // Each entry's base is the sum of the earlier partitions' units times 16384; rd.gz, for
    // example, starts at (4 + 6) × 16384.
    uint32_t base = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char *entry = UPDTFISEntryAt(entries.data(), i);
        const sim::MSysPartition &p = layout_.partitions[static_cast<size_t>(i)];
        EXPECT_STREQ(gPatchTable[i].part, UPDTFISEntryName(entry).text);
        EXPECT_EQ(base, kest::load_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE)) << p.name;
        EXPECT_EQ(p.units * kUnit, kest::load_be32(entry + KESTMTD_FIS_OFF_SIZE)) << p.name;
        EXPECT_EQ(p.data_length, kest::load_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH)) << p.name;
        base += p.units * kUnit;
    }
    // Reading the layout costs exactly one kernel request.
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
}

TEST_F(MSysStepsTest, LayoutIsRefusedOnTheLumoTableAndWithoutTheKernelsAnswer) {
    build();
    Entries entries{};
    // Edition 1 is refused before the kernel is asked anything, which the empty request log
    // confirms.
    UPDTSelectEdition(1);
    EXPECT_EQ(-1, UPDTMSysGetPartitionInfo(entries.data()));
    EXPECT_TRUE(sim::msys_requests("/").empty());

    UPDTSelectEdition(0);
    // The injected EIO on the query is logged as errno 5.
    sim::inject_msys_failure("/", "query", EIO);
    EXPECT_EQ(-1, UPDTMSysGetPartitionInfo(entries.data()));
    EXPECT_TRUE(kest::log::captured_contains("UPDTMSysGetPartitionInfo("));
    EXPECT_TRUE(kest::log::captured_contains("): fail to get partition information, errno = 5"));
}

TEST_F(MSysStepsTest, PlanCountsUnitsOfTheImagesOrOfTheDataKept) {
    build();
    // 6 × 16384 + 1 bytes need 7 units, but zImage has 6, so its balance is -1 and it must be
    // updated.
    add_image("zImage", 6 * kUnit + 1);  // one byte into a seventh unit
    add_image("RedBoot.msys", 4 * kUnit);
    Entries entries = layout();

    ASSERT_EQ(0, UPDTMSysInitPatchInfo(entries.data(), 8));

    EXPECT_EQ(kUnit, gEraseBlockSize);
    // balance is the partition's units minus the units needed. RedBoot.msys fills 4 of 4, giving
    // 0. rd.gz keeps 0x1c000 = 7 units of 8, giving 1. AllLib.tgz keeps 0x20000 = 8 of 10, giving
    // 2. The fixed partitions give 0.
    struct Expected {
        int32_t balance, fneedupdate;
        uint32_t datalen;
    } expected[] = {{0, 1, 4 * kUnit}, {-1, 1, 6 * kUnit + 1}, {1, 0, 0x1c000}, {2, 0, 0x20000},
                    {0, 0, 0x4000},    {0, 0, 0x5000},         {0, 0, 0x1000},  {0, 0, 0x800}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(expected[i].balance, gPatchTable[i].balance) << gPatchTable[i].part;
        EXPECT_EQ(expected[i].fneedupdate, gPatchTable[i].fneedupdate) << gPatchTable[i].part;
        EXPECT_EQ(expected[i].datalen, gPatchTable[i].datalen) << gPatchTable[i].part;
        EXPECT_EQ(0, gPatchTable[i].ndelta);
    }
    // The third partition starts at (4 + 6) × 16384 = 0x28000.
    EXPECT_EQ(0x28000u, gPatchTable[2].start);
    EXPECT_TRUE(kest::log::captured_contains("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    EXPECT_TRUE(kest::log::captured_contains(
        "PATCHINFO: partition[zImage] file[zImage] start = [0x00010000] size[0x98304] datalen=[0x00018001] "
        "nblock[7] balance[-1] fneedupdate[1]"));
}

TEST_F(MSysStepsTest, PlanHoldsAtMost967Units) {
    // The 20 units break down as follows: RedBoot's 0xa448 bytes round up to 3 units, zImage's
    // 0x11234 to 5, rd.gz's 0x1c000 is 7, and the fixed partitions take 1 + 2 + 1 + 1 = 5. So 947
    // + 20 = 967 fits, and 948 makes 968, which is refused.
    build();
    // The other partitions keep 20 units of data.
    const std::string library = std::string(kPackage) + "/AllLib.tgz";
    write_file(library, "");
    Entries entries = layout();
    for (uint64_t units : {947u, 948u}) {
        std::filesystem::resize_file(library, units * kUnit);
        UPDTReleasePackageFiles();  // each plan is made for the package as it now is
        kest::log::clear_captured();
        EXPECT_EQ(units == 947 ? 0 : -1, UPDTMSysInitPatchInfo(entries.data(), 8)) << units;
        EXPECT_EQ(units == 948, kest::log::captured_contains("exceeds flash size limit(total = 968 blocks)"));
    }
}

TEST_F(MSysStepsTest, FormatDividesTheWipedChip) {
    build();
    // These 32 units are spread over a chip formatted to all 967.
    const uint32_t units[8] = {5, 5, 8, 9, 1, 2, 1, 1};
    int formatted = 0;

    ASSERT_EQ(0, UPDTMSysFormat(units, 8, &formatted));

    EXPECT_EQ(1, formatted);
    EXPECT_EQ((std::vector<std::string>{"format 967 ok", "partition 5 5 8 9 1 2 1 1 ok"}), sim::msys_requests("/"));
    // Every new partition reads as erased bytes for its full size.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(device(i) == std::string(units[i] * kUnit, '\xff')) << i;
    expect_sound();

    // The data length of an erased partition is 0; dd's bytes are data.
    Entries entries = layout();
    // An erased partition has data length 0, while 100 bytes written to mtd1 count as 100 even
    // though the partition is 5 units.
    EXPECT_EQ(0u, UPDTFISDataLength(UPDTFISEntryAt(entries.data(), 0)));
    write_file("/dev/mtd1", std::string(100, 'k'));
    entries = layout();
    EXPECT_EQ(100u, UPDTFISDataLength(UPDTFISEntryAt(entries.data(), 1)));
    EXPECT_EQ(5 * kUnit, UPDTFISSize(UPDTFISEntryAt(entries.data(), 1)));
}

TEST_F(MSysStepsTest, RefusedFormatLeavesTheChipAsItWas) {
    build();
    const uint32_t units[8] = {5, 5, 8, 9, 1, 2, 1, 1};
    // The failure is injected at format, so partitioning is never requested and formatted stays 0.
    sim::inject_msys_failure("/", "format", EIO);
    int formatted = 0;

    EXPECT_EQ(-1, UPDTMSysFormat(units, 8, &formatted));

    EXPECT_EQ(0, formatted);
    EXPECT_TRUE(kest::log::captured_contains("failed to format, errno = 5"));
    EXPECT_EQ(std::vector<std::string>{"format 967 errno 5"}, sim::msys_requests("/"));
    expect_as_before();
}

TEST_F(MSysStepsTest, ParameterErrorsTouchNothing) {
    build();
    Entries entries = layout();
    ASSERT_EQ(0, UPDTMSysInitPatchInfo(entries.data(), 8));
    // The unit counts are valid for 8 partitions, so in each call only the pointer or the count is
    // wrong: null, 0, -1, 7 or 9.
    const uint32_t units[8] = {4, 6, 8, 10, 1, 2, 1, 1};
    int formatted = 0;
    const std::vector<std::function<int()>> calls = {
        [&] { return UPDTMSysInitPatchInfo(nullptr, 8); },
        [&] { return UPDTMSysInitPatchInfo(entries.data(), 0); },
        [&] { return UPDTMSysInitPatchInfo(entries.data(), -1); },
        [&] { return UPDTMSysFormat(nullptr, 8); },
        [&] { return UPDTMSysFormat(units, 7); },
        [&] { return UPDTMSysFormat(units, 9); },
        [&] { return UPDTMSysDoPatch(nullptr, 8, &formatted); },
        [&] { return UPDTMSysDoPatch(entries.data(), 0, &formatted); },
        [&] { return UPDTMSysRollBack(nullptr, 8, 1); },
        [&] { return UPDTMSysRollBack(entries.data(), -1, 1); },
    };
    // The request log is removed so the emptiness check afterwards covers only these calls.
    std::filesystem::remove("/sim/msys/requests.log");
    for (size_t i = 0; i < calls.size(); ++i) {
        kest::log::clear_captured();
        EXPECT_EQ(-1, calls[i]()) << "call " << i;
        EXPECT_TRUE(kest::log::captured_contains("parameter error")) << "call " << i;
        EXPECT_FALSE(kest::log::captured_contains("dd ")) << "call " << i;
    }
    EXPECT_TRUE(sim::msys_requests("/").empty());
    expect_as_before();
}

TEST_F(MSysStepsTest, SimulatedChipRefusesWhatItCannotHold) {
    sim::MSysLayout layout = kest::testing::small_chip();
    // 4 + 6 + 8 + 950 + 1 + 2 + 1 + 1 = 973 units, more than the chip's 967.
    layout.partitions[3].units = 950;  // 973 units on a chip of 967
    EXPECT_FALSE(sim::build_msys("/", layout).empty());

    build();
    EXPECT_TRUE(sim::audit_msys("/").empty());
    // More units than formatted: the division is refused and nothing changes.
    const uint32_t units[8] = {900, 60, 8, 1, 1, 1, 1, 1};
    EXPECT_EQ(-1, UPDTMSysFormat(units, 8));
    EXPECT_TRUE(kest::log::captured_contains("failed to partition, errno = 22"));
    // A copy longer than its partition is what the chip would refuse.
    write_file("/dev/mtd7", std::string(kUnit + 1, 'x'));
    auto problems = sim::audit_msys("/");
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("mtd7: 16385 bytes written to a partition of 0")) << problems[0];
}

TEST_F(MSysStepsTest, BuildsUnderAnApplianceRootDirectory) {
    // As kestsim does on the host: every path under the root given.
    const std::string root = own_dir() + "/appliance/";
    ASSERT_TRUE(sim::build_msys(root, kest::testing::small_chip()).empty());
    EXPECT_TRUE(sim::audit_msys(root).empty());
    EXPECT_EQ("disk-on-chip\n", kest::testing::read_file(root + "sim/kernel/flash_type"));
    EXPECT_EQ("capacity 967\nunitsize 16384\nformatted 967\npartitions 4 6 8 10 1 2 1 1\n",
              kest::testing::read_file(root + "sim/msys/chip"));
    EXPECT_EQ(4 * kUnit, kest::testing::read_file(root + "dev/mtd0").size());
    // Nothing is built under the real root, so it has no chip file and reports no disk-on-chip.
    EXPECT_FALSE(kest::testing::file_exists("/sim/msys/chip"));
    EXPECT_EQ(0, KESTMTDIsMSys());
}

}  // namespace
