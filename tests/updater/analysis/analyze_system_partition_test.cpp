/*
 * Checks the partition table reader RCPartitionConfigs and the system partition checks built on
 * it. RCPartitionConfigs returns a partition's sector count from the disk's boot records. It
 * numbers primary entries 1 to 4 and logical ones from 5 along the extended partition's chain, and
 * writes start and type only on success. UPDTCheckSystemPartition compares the system partition's
 * size in KiB with the package need plus 10240 KiB, reading partition 1 of /dev/hda, or md0 when
 * RAID is supported. UPDTIsSysPartitionResizeable looks at where partition 3 starts.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/sim/sim_devices_setup.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/mbr.hpp"
#include "updater/analysis/analyze_test_util.hpp"

using kest::testing::AnalyzeTest;
using kest::testing::write_file;
using kest::sim::DiskPartition;

namespace {

// Partition 1 of the old layout, and partition 3 where it leaves partition 1
// room to grow (1333332) or not (1333331).
const DiskPartition kOldSystem{63, 273042, 0x83};
// Swap as partition 2 of the old layout; its last sector is 1333331, so a partition 3 at 1333332
// starts right after it.
const DiskPartition kSwap{273105, 1060227, 0x82};

std::vector<DiskPartition> old_layout(uint32_t third_start) {
    return {kOldSystem, kSwap, {third_start, 9000000, 0x83}};
}

// Writes the factory RAID setting and drops the cached answer so that the next KESTIsSupportRAID
// call reads the file again.
void use_raid(bool raid) {
    write_file("/etc.defaults/kestinfo.conf", raid ? "supportraid=\"Yes\"\n" : "supportraid=\"no\"\n");
    KESTIsSupportRAIDForget();
}

class PartitionTableTest : public AnalyzeTest {};

TEST_F(PartitionTableTest, ReadsPrimaryPartitionsOfTheDisk) {
    // Partition 2 is an empty entry, and partition 3 holds the largest 32-bit sector count,
    // 4294967295, which must come back whole.
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 273042, 0x83}, {0, 0, 0}, {1333332, 4294967295u, 0xfd}}));
    struct Case {
        int number;
        const char *disk;
        int64_t sectors;
        uint32_t start;
        int32_t type;
    } cases[] = {
        {1, "/dev/hda", 273042, 63, 0x83},
        {1, "hda", 273042, 63, 0x83},
        {2, "/dev/hda", 0, 0, 0},
        {3, "/dev/hda", 4294967295, 1333332, 0xfd},
        {4, "/dev/hda", 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t start = 77;
        int32_t type = 77;
        EXPECT_EQ(c.sectors, RCPartitionConfigs(c.number, c.disk, &start, &type)) << c.number;
        EXPECT_EQ(c.start, start) << c.number;
        EXPECT_EQ(c.type, type) << c.number;
    }
    EXPECT_EQ(273042, RCPartitionConfigs(1, "/dev/hda", nullptr, nullptr));
}

TEST_F(PartitionTableTest, ReadsLogicalPartitionsThroughTheirChain) {
    // Partition 2 is extended (type 0x05); its chain holds two logical partitions, numbered 5 and
    // 6.
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 1000000, 0x83}, {1000063, 3000000, 0x05}},
                                      {{1000064, 500000, 0x82}, {1600000, 200000, 0x83}}));
    uint32_t start = 0;
    int32_t type = 0;
    EXPECT_EQ(3000000, RCPartitionConfigs(2, "/dev/hda", &start, &type));
    EXPECT_EQ(0x05, type);
    EXPECT_EQ(500000, RCPartitionConfigs(5, "/dev/hda", &start, &type));
    EXPECT_EQ(1000064u, start);
    EXPECT_EQ(0x82, type);
    EXPECT_EQ(200000, RCPartitionConfigs(6, "/dev/hda", &start, &type));
    EXPECT_EQ(1600000u, start);
    EXPECT_EQ(0x83, type);
    start = 5;
    // The chain has only two logical partitions, so 7 fails with -1.
    EXPECT_EQ(-1, RCPartitionConfigs(7, "/dev/hda", &start, &type));
    EXPECT_EQ(5u, start) << "untouched on failure";
}

TEST_F(PartitionTableTest, ALoopingChainEnds) {
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 1000000, 0x83}, {1000063, 3000000, 0x05}}, {{1000064, 500, 0x83}}));
    // The first boot record links back to itself.
    unsigned char record[kest::mbr::kSectorSize] = {};
    kest::mbr::store_entry(record, 0, {0, 0x83, 1, 500});
    kest::mbr::store_entry(record, 1, {0, 0x05, 0, 3000000});
    int fd = ::open("/dev/hda", O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites the first sector of extended partition 2, at byte 1000063 × 512, with the
    // self-linking record.
    ASSERT_EQ(512, ::pwrite(fd, record, sizeof record, 1000063LL * 512));
    ::close(fd);
    // Each step along the loop meets the same record, so 5 and even 200 give its 500 sectors. 300
    // and the largest int end the walk with -1 instead of looping forever.
    EXPECT_EQ(500, RCPartitionConfigs(5, "/dev/hda", nullptr, nullptr));
    EXPECT_EQ(500, RCPartitionConfigs(200, "/dev/hda", nullptr, nullptr));
    EXPECT_EQ(-1, RCPartitionConfigs(300, "/dev/hda", nullptr, nullptr));
    EXPECT_EQ(-1, RCPartitionConfigs(2147483647, "/dev/hda", nullptr, nullptr));
}

TEST_F(PartitionTableTest, FailsWithoutAReadableTable) {
    uint32_t start = 9;
    int32_t type = 9;
    EXPECT_EQ(-1, RCPartitionConfigs(1, "/dev/hda", &start, &type)) << "empty disk";
    write_file("/dev/hda", std::string(512, '\0'));
    EXPECT_EQ(-1, RCPartitionConfigs(1, "/dev/hda", &start, &type)) << "no table signature";
    EXPECT_EQ(9u, start);
    EXPECT_EQ(9, type);

    ASSERT_TRUE(kest::sim::setup_disk("", {kOldSystem}));
    EXPECT_EQ(-1, RCPartitionConfigs(1, "/dev/hdb", &start, &type)) << "no such disk";
    // Partition 0 and a null disk name are rejected, as is a logical number on a disk whose only
    // entry is primary.
    EXPECT_EQ(-1, RCPartitionConfigs(0, "/dev/hda", &start, &type));
    EXPECT_EQ(-1, RCPartitionConfigs(1, nullptr, &start, &type));
    EXPECT_EQ(-1, RCPartitionConfigs(5, "/dev/hda", &start, &type)) << "no extended partition";
}

class SystemPartitionTest : public AnalyzeTest {};

// Partition 1 has the old layout's 273042 sectors, 136521 KiB. Since partition 3 starts at
// 1333332, the check counts 265041 KiB instead: a need of 265041 − 10240 passes and one KiB more
// fails.
TEST_F(SystemPartitionTest, OldLayoutCountsTheGrownSizeWhenPartition3StartsLate) {
    use_raid(false);
    ASSERT_TRUE(kest::sim::setup_disk("", old_layout(1333332)));
    EXPECT_EQ(1, UPDTIsSysPartitionResizeable());
    EXPECT_EQ(1, UPDTCheckSystemPartition(265041 - 10240));
    EXPECT_EQ(0, UPDTCheckSystemPartition(265041 - 10240 + 1));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not sufficient. (265041 < 265042)"));
    EXPECT_FALSE(kest::log::captured_contains("not resizeable"));
}

TEST_F(SystemPartitionTest, OldLayoutKeepsItsSizeWhenPartition3StartsEarly) {
    use_raid(false);
    ASSERT_TRUE(kest::sim::setup_disk("", old_layout(1333331)));
    // 136521 KiB against 126000 + 10240 = 136240 passes; the log names partition 3's start as the
    // reason the size is not grown.
    EXPECT_EQ(1, UPDTCheckSystemPartition(126000));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not resizeable. (1333331)"));
    kest::log::clear_captured();
    // 126282 + 10240 = 136522, one more than the 136521 KiB partition 1 holds.
    EXPECT_EQ(0, UPDTCheckSystemPartition(126282));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not sufficient. (136521 < 136522)"));
}

TEST_F(SystemPartitionTest, OnlyTheOldSizeGrows) {
    use_raid(false);
    // One sector more than the old layout's partition: counted as it is
    // (rounded down to whole KiB), and partition 3 is not even looked at.
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 273043, 0x83}, kSwap, {1333332, 9000000, 0x83}}));
    // 273043 sectors halve to 136521.5 KiB, counted as 136521, so 136521 − 10240 passes and 136522
    // − 10240 fails.
    EXPECT_EQ(1, UPDTCheckSystemPartition(136521 - 10240));
    EXPECT_EQ(0, UPDTCheckSystemPartition(136522 - 10240));
    EXPECT_TRUE(kest::log::captured_contains("(136521 < 136522)"));
}

TEST_F(SystemPartitionTest, AnUnreadableTableIsNotEnough) {
    use_raid(false);
    // No disk is set up, so the table read fails and even a need of 0 is refused.
    EXPECT_EQ(0, UPDTCheckSystemPartition(0));
    EXPECT_TRUE(kest::log::captured_contains("RCPartitionConfigs(/dev/hda1) failed"));

    kest::log::clear_captured();
    EXPECT_EQ(0, UPDTIsSysPartitionResizeable());
    EXPECT_TRUE(kest::log::captured_contains("RCPartitionConfigs(/dev/hda3) failed"));
}

TEST_F(SystemPartitionTest, BrokenNeedsAreNotEnough) {
    use_raid(false);
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 4000000, 0x83}}));
    EXPECT_EQ(1, UPDTCheckSystemPartition(0));
    // A negative need and INT64_MAX are both refused; 4000000 sectors are 2000000 KiB, and
    // INT64_MAX is logged in full.
    EXPECT_EQ(0, UPDTCheckSystemPartition(-1));
    EXPECT_EQ(0, UPDTCheckSystemPartition(INT64_MAX));
    EXPECT_TRUE(kest::log::captured_contains("(2000000 < 9223372036854775807)"));
}

TEST_F(SystemPartitionTest, RaidSystemUsesTheSizeOfMd0) {
    use_raid(true);
    // 200000 KiB and 512 bytes: the half KiB does not count.
    ASSERT_TRUE(kest::sim::setup_md_array(
        "", {.number = 0, .level = 1, .raid_disks = 2, .array_kib = 200000, .device_bytes = 200000ull * 1024 + 512,
             .members = {{.name = "hda1"}, {.name = "hdb1", .slot = "1"}}}));
    // md0 holds 200000 whole KiB, so a need of 189760 passes and 189761 fails.
    EXPECT_EQ(1, UPDTCheckSystemPartition(200000 - 10240)) << "the disk's table is not looked at";
    EXPECT_EQ(0, UPDTCheckSystemPartition(200000 - 10240 + 1));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not sufficient. (200000 < 200001)"));
    EXPECT_FALSE(kest::log::captured_contains("RCPartitionConfigs"));
}

TEST_F(SystemPartitionTest, RaidSystemLargerThanFourTebibytesKeepsItsSize) {
    use_raid(true);
    // 4 TiB and 100 MiB: cut to 32 bits of KiB it would look like 100 MiB.
    uint64_t bytes = (4ull << 40) + (100ull << 20);
    ASSERT_TRUE(kest::sim::setup_md_array("", {.number = 0, .level = 0, .array_kib = bytes >> 10,
                                               .device_bytes = bytes, .members = {{.name = "hda1"}}}));
    EXPECT_EQ(1, UPDTCheckSystemPartition(150000));
    // The log shows the whole size, also where long has 32 bits.
    EXPECT_EQ(0, UPDTCheckSystemPartition(4295069696 - 10240 + 1));
    EXPECT_TRUE(kest::log::captured_contains("System Partition is not sufficient. (4295069696 < 4295069697)"));
}

TEST_F(SystemPartitionTest, RaidSystemWhoseArrayIsNotRunningIsNotEnough) {
    use_raid(true);
    // RAID is supported but no md array exists, so the size cannot be read and the check fails
    // even with a disk present.
    ASSERT_TRUE(kest::sim::setup_disk("", {{63, 4000000, 0x83}}));
    EXPECT_EQ(0, UPDTCheckSystemPartition(1000));
    EXPECT_TRUE(kest::log::captured_contains("Failed to get RAID info, err=0, errno=0x600"));
}

TEST_F(SystemPartitionTest, RaidSupportIsReadOnce) {
    use_raid(true);
    EXPECT_EQ(1, KESTIsSupportRAID());
    // Changing the file alone does not change the cached answer. Only KESTIsSupportRAIDForget
    // makes it read again, and an empty file reads as no RAID.
    write_file("/etc.defaults/kestinfo.conf", "supportraid=\"no\"\n");
    EXPECT_EQ(1, KESTIsSupportRAID()) << "kept for the run";
    KESTIsSupportRAIDForget();
    EXPECT_EQ(0, KESTIsSupportRAID());
    write_file("/etc.defaults/kestinfo.conf", "");
    KESTIsSupportRAIDForget();
    EXPECT_EQ(0, KESTIsSupportRAID());
}

}  // namespace
