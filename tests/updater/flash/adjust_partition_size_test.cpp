#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "updater/flash/flash_plan.hpp"

using kest::testing::ApplianceTest;

namespace {

constexpr uint32_t kBlock = 0x10000;

class AdjustPartitionSizeTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        UPDTSelectEdition(0);
        gEraseBlockSize = kBlock;
    }

    // The standard table with the movable partitions side by side from
    // 0xff000000 and the fixed ones after them; balances in blocks.
    void lay_out(const int blocks[8], const int balances[8]) {
        uint32_t at = 0xff000000;
        for (int record = 0; record < 8; ++record) {
            gPatchTable[record].start = at;
            gPatchTable[record].size = static_cast<uint32_t>(blocks[record]) * kBlock;
            gPatchTable[record].datalen = static_cast<uint32_t>(blocks[record] - balances[record]) * kBlock;
            gPatchTable[record].balance = balances[record];
            gPatchTable[record].ndelta = 0;
            gPatchTable[record].fneedupdate = 0;
            at += gPatchTable[record].size;
        }
    }
};

TEST_F(AdjustPartitionSizeTest, NeedResizeLooksAtTheFirstRecordsOnly) {
    const int blocks[8] = {2, 6, 4, 6, 1, 1, 1, 1}, balances[8] = {0, 3, 0, 3, 0, 0, 0, -1};
    lay_out(blocks, balances);
    EXPECT_EQ(0, UPDTNeedResize(gPatchTable, 7));
    EXPECT_EQ(1, UPDTNeedResize(gPatchTable, 8));
    EXPECT_EQ(0, UPDTNeedResize(gPatchTable, 0));
    EXPECT_EQ(0, UPDTNeedResize(gPatchTable, -3));
}

TEST_F(AdjustPartitionSizeTest, GrownImageTakesBlocksFromTheBestDonors) {
    // "rd.gz" short by two blocks; "zImage" and "AllLib.tgz" with three to spare.
    const int blocks[8] = {2, 6, 4, 6, 1, 1, 1, 1}, balances[8] = {0, 3, -2, 3, 0, 0, 0, 0};
    lay_out(blocks, balances);
    gPatchTable[2].fneedupdate = 1;
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);

    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));

    struct Expect {
        int32_t start_blocks, size_blocks, balance, ndelta, fneedupdate;
    } expected[8] = {
        {0, 2, 0, 0, 0},   // RedBoot: untouched
        {0, 5, 2, -1, 1},  // zImage: the first block (earlier of two equal donors)
        {-1, 6, 0, 2, 1},  // rd.gz: one block lower, two blocks larger
        {1, 5, 2, -1, 1},  // AllLib.tgz: the second block (then the larger balance)
        {0, 1, 0, 0, 0},   {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0},
    };
    for (int record = 0; record < 8; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        SCOPED_TRACE(patch.part);
        EXPECT_EQ(before[record].start + static_cast<uint32_t>(expected[record].start_blocks * int64_t{kBlock}),
                  patch.start);
        EXPECT_EQ(static_cast<uint32_t>(expected[record].size_blocks) * kBlock, patch.size);
        EXPECT_EQ(expected[record].balance, patch.balance);
        EXPECT_EQ(expected[record].ndelta, patch.ndelta);
        EXPECT_EQ(expected[record].fneedupdate, patch.fneedupdate);
        EXPECT_EQ(before[record].datalen, patch.datalen);
    }
    EXPECT_EQ(0, std::memcmp(&before[8], &gPatchTable[8], sizeof before[8])) << "end record untouched";
    EXPECT_EQ(0, UPDTNeedResize(gPatchTable, giPartitionCount));
}

TEST_F(AdjustPartitionSizeTest, FixedPartitionsNeverGiveBlocks) {
    // Only fixed partitions have room: "negative balance", and the table stays.
    const int blocks[8] = {2, 6, 4, 6, 4, 4, 4, 4}, balances[8] = {0, 0, -1, 0, 3, 3, 3, 3};
    lay_out(blocks, balances);
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);

    EXPECT_EQ(-1, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_TRUE(kest::log::captured_contains("ErrUPDTAdjustPartitionSize("));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));
    EXPECT_EQ(0, std::memcmp(before, gPatchTable, sizeof before));
}

TEST_F(AdjustPartitionSizeTest, ShortFirstRecordTakesFromALaterOne) {
    // Record 0 short: the scan must not take record 0 itself as its donor.
    const int blocks[8] = {2, 6, 4, 6, 1, 1, 1, 1}, balances[8] = {-1, 0, 1, 0, 0, 0, 0, 0};
    lay_out(blocks, balances);
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_EQ(3u * kBlock, gPatchTable[0].size);
    EXPECT_EQ(0xff000000u + 3 * kBlock, gPatchTable[1].start) << "zImage pushed up";
    EXPECT_EQ(0xff000000u + 9 * kBlock, gPatchTable[2].start) << "rd.gz pushed up";
    EXPECT_EQ(3u * kBlock, gPatchTable[2].size) << "and gave its block";
    EXPECT_EQ(0xff000000u + 12 * kBlock, gPatchTable[3].start) << "AllLib.tgz in place";
    EXPECT_EQ(0, gPatchTable[3].fneedupdate);
}

TEST_F(AdjustPartitionSizeTest, ShiftThatWouldOverlapANeighbourIsRefused) {
    // The lumo layout: "zImage" lies below the fixed partitions and "RedBoot"
    // right below "rd.gz". Moving "rd.gz" down one block, as the resize does
    // when "zImage" gives it a block, would put it over the boot loader.
    UPDTSelectEdition(1);
    struct Row {
        uint32_t start, size;
        int32_t balance;
    } rows[6] = {
        {0xfff00000, 0x40000, 0}, {0xffe00000, 0xd0000, 2}, {0xfff40000, 0xb0000, -1},
        {0xffed0000, 0x10000, 0}, {0xffee0000, 0x10000, 0}, {0xffff0000, 0x10000, 0},
    };
    for (int record = 0; record < 6; ++record) {
        gPatchTable[record].start = rows[record].start;
        gPatchTable[record].size = rows[record].size;
        gPatchTable[record].balance = rows[record].balance;
        gPatchTable[record].fneedupdate = record == 2;
    }
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);

    EXPECT_EQ(-1, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_TRUE(kest::log::captured_contains("partition [rd.gz] would overlap [RedBoot] after the resize"));
    EXPECT_EQ(0, std::memcmp(before, gPatchTable, sizeof before));
}

}  // namespace
