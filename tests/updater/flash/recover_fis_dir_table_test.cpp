/*
 * Tests the routine that rewrites partition 5, the flash directory, on a simulated device whose
 * directory entries have the right places but the wrong lengths. SetUp builds the simulated flash
 * and snapshots it. Each test then runs the routine and checks partition 5's bytes, its lock flag,
 * which partitions were erased and what was logged. On success the partition must hold a six-entry
 * table padded with 0xff and be locked again. If unlocking or erasing fails, the routine must
 * return -1 and the partition must still be locked.
 */
#include "updater/flash/recover_fis_dir_table.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sdk/support/log.hpp"
#include "updater/flash/flash_fixture.hpp"

using kest::testing::FlashTest;
namespace sim = kest::sim;

namespace {

class RecoverFISDirTableTest : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        UPDTSelectEdition(1);
        // The directory as the broken units carry it: right places, wrong lengths.
        sim::FlashLayout layout = kest::testing::lumo_flash();
        // Every partition except the directory gets a length of 0x1000, which differs from the
        // lengths in the expected rows below. The directory's 0x600 already equals its own
        // expected entry.
        for (auto &p : layout.partitions) p.data_length = p.name == "FIS Directory" ? 0x600 : 0x1000;
        build(layout);
    }

    // Reads the lock flag of device 5 under root "/" in the simulator. It is checked after the
    // routine, so it shows the final state whether or not an unlock happened.
    static bool locked() { return sim::read_device("/", 5)->locked; }
};

TEST_F(RecoverFISDirTableTest, WritesTheSixEntryDirectoryAndLocksItAgain) {
    ASSERT_EQ(0, RecoverFISDirTable_M5XPlus_V284());

    // Built independently of the program's image: RedBoot's entries.
    std::string expected;
    struct Row {
        const char *name;
        uint32_t base, size, length;
    } rows[] = {
        {"RedBoot", 0xfff00000, 0x40000, 0x3a448},        {"zImage", 0xffe00000, 0xd0000, 0xc5eda},
        {"rd.gz", 0xfff40000, 0xb0000, 0xaee2c},          {"vendor", 0xffed0000, 0x10000, 0x10000},
        {"RedBoot Config", 0xffee0000, 0x10000, 0x10000}, {"FIS Directory", 0xffff0000, 0x10000, 0x600},
    };
    // Entries are joined in table order, and that order matters because device 5 is compared byte
    // for byte.
    for (const Row &row : rows) expected += sim::fis_entry_bytes(row.name, row.base, row.size, row.length);
    ASSERT_EQ(1536u, expected.size());
    // The six entries total 1536 bytes, the same as 0x600. The remainder of the 0x10000 partition
    // must be erased flash, that is, 0xff bytes.
    EXPECT_TRUE(device(5) == expected + std::string(0x10000 - 1536, '\xff'));

    int bytes = 0;
    // Parsing the partition back as a table must give 6 entries and 1536 bytes, so the image both
    // matches the expected bytes and reads as a valid directory.
    EXPECT_EQ(6, KESTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes));
    EXPECT_EQ(1536, bytes);
    EXPECT_TRUE(locked());
    // Only mtd5 may be erased. The loop below confirms that partitions 0 through 4 keep the bytes
    // they had before the run.
    EXPECT_EQ((std::vector<std::string>{"mtd5"}), carried_out("erase"));
    for (int other : {0, 1, 2, 3, 4}) EXPECT_TRUE(device(other) == before_[other]) << other;
    expect_sound();
}

TEST_F(RecoverFISDirTableTest, FailedEraseLeavesThePartitionLocked) {
    // A failed unlock prevents any erase (see the next test), so unlocking comes first. Here the
    // erase fails after a successful unlock, and the lock check shows the routine relocks before
    // returning -1.
    sim::inject_failure("/", 5, "erase", EIO);
    EXPECT_EQ(-1, RecoverFISDirTable_M5XPlus_V284());
    EXPECT_TRUE(kest::log::captured_contains("recover_fis_dir_table.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains("(RecoverFISDirTable_M5XPlus_V284) KESTMTDErasePartition(/dev/mtd5) fail"));
    EXPECT_TRUE(locked());
    EXPECT_TRUE(device(5) == before_[5]);
    expect_sound();
}

TEST_F(RecoverFISDirTableTest, FailedUnlockLeavesThePartitionLocked) {
    sim::inject_failure("/", 5, "unlock", EIO);
    EXPECT_EQ(-1, RecoverFISDirTable_M5XPlus_V284());
    EXPECT_TRUE(kest::log::captured_contains("(RecoverFISDirTable_M5XPlus_V284) KESTMTDUnlockPartition(/dev/mtd5) fail"));
    EXPECT_TRUE(locked());
    // A failed unlock stops the routine before any erase is attempted.
    EXPECT_TRUE(carried_out("erase").empty());
}

}  // namespace
