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
    for (int written : {1, 2, 3}) gPatchTable[written].fneedupdate = 1;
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
    for (int written : {1, 2, 3}) gPatchTable[written].fneedupdate = 1;
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);

    EXPECT_EQ(-1, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_TRUE(kest::log::captured_contains("ErrUPDTAdjustPartitionSize("));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));
    EXPECT_EQ(0, std::memcmp(before, gPatchTable, sizeof before));
}

TEST_F(AdjustPartitionSizeTest, OnlyRewrittenNeighboursGiveAndTakeBlocks) {
    struct Case {
        const char *name;
        int balances[8];
        std::vector<int> written;
        int result;
        const char *logged;
    };
    const Case cases[] = {
        // "zImage" short, "rd.gz" rewritten beside it gives, "AllLib.tgz"
        // (no image) keeps its place although it has more to spare.
        {"rewritten neighbour", {0, -1, 1, 3, 0, 0, 0, 0}, {1, 2}, 0, nullptr},
        {"boot loader short", {-1, 0, 1, 0, 0, 0, 0, 0}, {0, 1, 2}, -1, "fixed partition [RedBoot] cannot grow"},
        {"boot loader all spare", {4, -1, 0, 0, 0, 0, 0, 0}, {1}, -1, "): negative balance"},
        {"untouched short", {0, 0, -1, 3, 0, 0, 0, 0}, {1, 3}, -1, "partition [rd.gz] without a new image cannot grow"},
        // "AllLib.tgz" has room, but "rd.gz" between it and "zImage" has no image.
        {"untouched in between", {0, -1, 0, 3, 0, 0, 0, 0}, {1, 3}, -1, "): negative balance"},
    };
    const int blocks[8] = {2, 6, 4, 6, 1, 1, 1, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kest::log::clear_captured();
        lay_out(blocks, c.balances);
        for (int written : c.written) gPatchTable[written].fneedupdate = 1;
        UPDTPATCHINFO before[9];
        std::memcpy(before, gPatchTable, sizeof before);
        EXPECT_EQ(c.result, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
        if (c.logged) {
            EXPECT_TRUE(kest::log::captured_contains(c.logged));
            EXPECT_EQ(0, std::memcmp(before, gPatchTable, sizeof before));
            continue;
        }
        EXPECT_EQ(7u * kBlock, gPatchTable[1].size);
        EXPECT_EQ(before[2].start + kBlock, gPatchTable[2].start) << "rd.gz pushed up";
        EXPECT_EQ(3u * kBlock, gPatchTable[2].size) << "and gave its block";
        for (int kept : {0, 3, 4, 5, 6, 7})
            EXPECT_EQ(0, std::memcmp(&before[kept], &gPatchTable[kept], sizeof before[kept])) << kept;
    }
}

TEST_F(AdjustPartitionSizeTest, ResizeFollowsTheFlashNotTheTable) {
    // Flash order: "AllLib.tgz", "zImage", "rd.gz", then the rest. "rd.gz"
    // short; "AllLib.tgz" gives (the larger balance), so "zImage" between the
    // two moves down and "rd.gz" grows downwards; nothing leaves the span.
    const int blocks[8] = {2, 6, 4, 6, 1, 1, 1, 1}, balances[8] = {0, 0, -1, 2, 0, 0, 0, 0};
    lay_out(blocks, balances);
    for (int written : {1, 2, 3}) gPatchTable[written].fneedupdate = 1;
    gPatchTable[3].start = 0xff000000;
    gPatchTable[1].start = 0xff000000 + 6 * kBlock;
    gPatchTable[2].start = 0xff000000 + 12 * kBlock;
    gPatchTable[0].start = 0xff000000 + 16 * kBlock;
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_EQ(0xff000000u, gPatchTable[3].start);
    EXPECT_EQ(5u * kBlock, gPatchTable[3].size);
    EXPECT_EQ(0xff000000u + 5 * kBlock, gPatchTable[1].start);
    EXPECT_EQ(6u * kBlock, gPatchTable[1].size);
    EXPECT_EQ(0xff000000u + 11 * kBlock, gPatchTable[2].start);
    EXPECT_EQ(5u * kBlock, gPatchTable[2].size);
    EXPECT_EQ(0, std::memcmp(&before[0], &gPatchTable[0], sizeof before[0])) << "boot loader";
}

TEST_F(AdjustPartitionSizeTest, ShiftThatWouldOverlapANeighbourIsRefused) {
    // The lumo layout: "zImage" lies below the fixed partitions and "RedBoot"
    // right below "rd.gz". Moving "rd.gz" down one block, as a resize in
    // table order would when "zImage" gives it a block, would put it over the
    // boot loader: "zImage" is no neighbour of "rd.gz" in the flash.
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
        gPatchTable[record].fneedupdate = record == 1 || record == 2;
    }
    UPDTPATCHINFO before[9];
    std::memcpy(before, gPatchTable, sizeof before);

    EXPECT_EQ(-1, ErrUPDTAdjustPartitionSize(gPatchTable, giPartitionCount));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));
    EXPECT_EQ(0, std::memcmp(before, gPatchTable, sizeof before));
}

}  // namespace
