/*
 * Tests the flash plan that UPDTInitPatchInfo builds from a FIS directory and the package. It
 * covers the edition tables and name lookups, the record filled for each partition, and the
 * directories and images it refuses, each with its logged reason. Most tests build the simulated
 * standard flash, stage images with add_image, then read gPatchTable and the captured log. The
 * last test runs the write step on a refused lumo table and checks that the flash is left as it
 * was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/log.hpp"
#include "updater/flash/flash_fixture.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_update.hpp"

using kest::testing::FlashTest;
using kest::testing::kBlock;
namespace sim = kest::sim;

namespace {

class FlashPlanTest : public FlashTest {};

// Selecting an edition swaps the table, its count and the FIS device. Each table ends in a record
// with an empty part, at index 6 for lumo and 8 for standard. Lookups ignore case and return null
// for names the edition lacks.
TEST_F(FlashPlanTest, EditionTablesAndLookups) {
    UPDTSelectEdition(1);
    EXPECT_EQ(6, giPartitionCount);
    EXPECT_EQ(1, gblLumo);
    EXPECT_STREQ("/dev/mtd5", gszDevMtdPartition);
    EXPECT_STREQ("vendor", gPatchTable[3].part);
    EXPECT_STREQ("", gPatchTable[6].part);
    EXPECT_STREQ("/dev/mtd3", SzUPDTGetDeviceByName("VENDOR"));
    EXPECT_EQ(nullptr, SzUPDTGetDeviceByName("AllLib.tgz"));

    UPDTSelectEdition(0);
    EXPECT_EQ(8, giPartitionCount);
    EXPECT_EQ(0, gblLumo);
    EXPECT_STREQ("/dev/mtd7", gszDevMtdPartition);
    EXPECT_STREQ("rd.gz", gPatchTable[2].part);
    EXPECT_STREQ("rd.bin", gPatchTable[2].file);
    EXPECT_STREQ("RedBoot.msys", gPatchTable[0].file);
    EXPECT_STREQ("", gPatchTable[8].part);
    EXPECT_STREQ("/dev/mtd7", SzUPDTGetDeviceByName("fis directory"));
    EXPECT_STREQ("/dev/mtd3", SzUPDTGetDeviceByName("AllLib.tgz"));

    kest::log::clear_captured();
    EXPECT_EQ(nullptr, SzUPDTGetDeviceByName("swap"));
    EXPECT_TRUE(kest::log::captured_contains("SzUPDTGetDeviceByName("));
    EXPECT_TRUE(kest::log::captured_contains("): unknown partition name [swap]"));
    EXPECT_EQ(nullptr, SzUPDTGetDeviceByName(nullptr));
    EXPECT_TRUE(kest::log::captured_contains("): parameter error"));

    // Whole names are compared without regard to case, so prefixes such as "RedBoot Conf" count as
    // movable.
    for (const char *fixed : {"RedBoot", "kestcfg", "VENDOR", "RedBoot Config", "fis directory"})
        EXPECT_EQ(1, UPDTIsFixedPartition(fixed)) << fixed;
    for (const char *movable : {"zImage", "rd.gz", "AllLib.tgz", "RedBoot Conf", "RedBoo"})
        EXPECT_EQ(0, UPDTIsFixedPartition(movable)) << movable;
}

TEST_F(FlashPlanTest, IndexByNameOnTheDirectory) {
    build(kest::testing::standard_flash());
    // The lookup ignores case but needs the whole name. The count bounds the search, so with 7 the
    // FIS directory in entry 7 is not found.
    EXPECT_EQ(0, GetIdxByName("ZIMAGE", fis_.data(), fis_count_));
    EXPECT_EQ(7, GetIdxByName("FIS Directory", fis_.data(), fis_count_));
    EXPECT_EQ(-1, GetIdxByName("FIS Directory", fis_.data(), 7)) << "only the first entries count";
    EXPECT_EQ(-1, GetIdxByName("FIS", fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("GetIdxByName("));
    EXPECT_TRUE(kest::log::captured_contains("): unknown partition name [FIS]"));
    EXPECT_EQ(-1, GetIdxByName(nullptr, fis_.data(), fis_count_));
    EXPECT_EQ(-1, GetIdxByName("zImage", nullptr, fis_count_));
}

TEST_F(FlashPlanTest, RecordsFromDirectoryAndImages) {
    build(kest::testing::standard_flash());
    add_image("zImage", kBlock);              // exactly one block
    add_image("rd.bin", kBlock + 1);          // one byte more: two
    add_image("RedBoot.msys", 0);             // empty: no block, still written
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));

    // Balance is the partition's blocks less the blocks its data needs, rounded up. For example,
    // zImage gives 6-1=5, rd.gz 4-2=2 and the empty boot loader image 2-0=2. AllLib.tgz, with no
    // image, keeps 0x50000 bytes, so 6-5=1.
    struct Expect {
        const char *part;
        uint32_t datalen;
        int32_t balance, fneedupdate;
    } expected[] = {
        {"RedBoot", 0, 2, 1},
        {"zImage", kBlock, 5, 1},
        {"rd.gz", kBlock + 1, 2, 1},
        {"AllLib.tgz", 0x50000, 1, 0},  // not in the package: its current contents
        {"vendor", 0x10000, 0, 0},
        {"kestcfg", 0x8000, 0, 0},
        {"RedBoot Config", 0x1000, 0, 0},
        {"FIS Directory", 0x800, 0, 0},
    };
    // Records follow the edition table's order, with the boot loader first, not the flash order.
    for (int record = 0; record < 8; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        const sim::FlashPartition &p = partition(patch.part);
        SCOPED_TRACE(patch.part);
        EXPECT_STREQ(expected[record].part, patch.part);
        EXPECT_EQ(*p.offset, patch.start);
        EXPECT_EQ(p.size, patch.size);
        EXPECT_EQ(expected[record].datalen, patch.datalen);
        EXPECT_EQ(expected[record].balance, patch.balance);
        EXPECT_EQ(0, patch.ndelta);
        EXPECT_EQ(expected[record].fneedupdate, patch.fneedupdate);
    }
    // 0x160000 is the 22 blocks of the standard layout.
    EXPECT_TRUE(kest::log::captured_contains("flashsize = 0x00160000, eraseblock = 0x00010000"));
    EXPECT_TRUE(kest::log::captured_contains(
        "PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFFF00000] size[0x262144] datalen=[0x00010001] nblock[2] "
        "balance[2] fneedupdate[1]"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTInitPatchInfo("));
    EXPECT_TRUE(kest::log::captured_contains("): file [AllLib.tgz] not included in the patch package "));
    // No balance is negative, so nothing needs resizing.
    EXPECT_EQ(0, UPDTNeedResize(gPatchTable, giPartitionCount));
}

TEST_F(FlashPlanTest, KernelAboveTheDirectoryGivesNoFlashSize) {
    sim::FlashLayout upside_down = kest::testing::standard_flash();
    // Swapping the ends and clearing the offsets puts the FIS directory at the bottom and zImage
    // 16 blocks up, at 0xfffa0000. The flash size, measured from the kernel's base to the
    // directory's end, then comes out as zero.
    std::swap(upside_down.partitions.front(), upside_down.partitions.back());
    for (auto &p : upside_down.partitions) p.offset.reset();
    build(upside_down);
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("ulAddrMtd7 = ffea0000, ulAddrMtd0 = fffa0000, ulSizeMtd7 = 10000"));
    EXPECT_TRUE(kest::log::captured_contains("): flashsize == 0"));
}

TEST_F(FlashPlanTest, ImagesBeyondTheFlashAreRefused) {
    build(kest::testing::standard_flash());
    // Fixed partitions count at their sizes, 6 blocks in all. Movable ones count at their image or
    // current data, rounded up: 9 for zImage, 4 for rd.gz's 0x3a000 and 5 for AllLib.tgz, which
    // makes 24.
    add_image("zImage", 9 * kBlock);  // 22 blocks of flash; 24 needed
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): the binary size exceeds flash size limit(total = 24)"));

    // Exactly full passes the plan (the write step then resizes).
    kest::log::clear_captured();
    add_image("zImage", 6 * kBlock);
    add_image("AllLib.tgz", 6 * kBlock);
    add_image("rd.bin", 6 * kBlock);
    // 6+6+6 movable blocks plus the 6 fixed make 24. With rd.bin at 4 blocks the sum is exactly
    // 22.
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    add_image("rd.bin", 4 * kBlock);
    EXPECT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
}

TEST_F(FlashPlanTest, ImageLargerThanAFixedPartitionIsRefused) {
    build(kest::testing::standard_flash());
    add_image("zImage", 2 * kBlock);
    add_image("vendor", 70000);  // "vendor" never grows: 65536 bytes
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): image [vendor] of 70000 bytes does not fit partition [vendor] of "
                                             "65536 bytes"));
    // Nobody gives the fixed partition blocks for nothing.
    EXPECT_EQ(6 * kBlock, gPatchTable[1].size);
    // gPatchTable[1] is zImage: it keeps its 6 blocks and no delta.
    EXPECT_EQ(0, gPatchTable[1].ndelta);
    UPDTPATCHINFO table[kUPDTMaxPartitions + 1];
    std::copy(std::begin(gPatchTable), std::end(gPatchTable), table);
    // The write step's resize refuses a copy of the same table.
    EXPECT_EQ(-1, ErrUPDTAdjustPartitionSize(table, giPartitionCount));
}

TEST_F(FlashPlanTest, DamagedDirectoryIsRefused) {
    struct Case {
        const char *name;
        size_t offset;  // of the field in rd.gz's entry
        uint32_t value;
        const char *logged;
    };
    // rd.gz lies at 0xfff00000 with 4 blocks, and the flash ends at 0x100000000. A base of
    // 0xffff0000 plus 4 blocks ends at 0x100030000, which a 32-bit sum would wrap to 0x30000.
    const Case cases[] = {
        {"size 0", KESTMTD_FIS_OFF_SIZE, 0, "is damaged: no size"},
        {"base off the erase blocks", KESTMTD_FIS_OFF_FLASH_BASE, 0xffeb0100, "is damaged: not on erase blocks"},
        {"size off the erase blocks", KESTMTD_FIS_OFF_SIZE, 4 * kBlock + 0x100, "is damaged: not on erase blocks"},
        {"beyond the end of the flash", KESTMTD_FIS_OFF_SIZE, 40 * kBlock, "is damaged: outside the flash"},
        {"past the 32-bit address space", KESTMTD_FIS_OFF_FLASH_BASE, 0xffff0000,
         "is damaged: outside the flash"},
        {"data longer than the partition", KESTMTD_FIS_OFF_DATA_LENGTH, 4 * kBlock + 1,
         "is damaged: data longer than the partition"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the flash, so every damage starts from an intact directory.
        build(kest::testing::standard_flash());
        unsigned char *entry = fis_.data() + 1 * KESTMTD_FIS_ENTRY_SIZE;
        // Entry 1 in flash order is rd.gz, and its name begins the entry.
        ASSERT_STREQ("rd.gz", reinterpret_cast<const char *>(entry));
        kest::store_be32(entry + c.offset, c.value);
        EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
        EXPECT_TRUE(kest::log::captured_contains("): FIS entry [rd.gz] ")) << c.logged;
        EXPECT_TRUE(kest::log::captured_contains(c.logged));
    }
}

TEST_F(FlashPlanTest, PartitionMissingFromTheDirectory) {
    sim::FlashLayout layout = kest::testing::standard_flash();
    layout.partitions.erase(layout.partitions.begin() + 4);  // kestcfg
    // With kestcfg gone, the directory's data length is lowered to seven entries.
    layout.partitions.back().data_length = 7 * 256;
    build(layout);
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): get idx of partition 5 [kestcfg] fail"));
}

TEST_F(FlashPlanTest, DeviceInfoAndParameterFailures) {
    build(kest::testing::standard_flash());
    // Makes the info request on device 7, the FIS directory, fail with EIO.
    sim::inject_failure("/", 7, "info", EIO);
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("UPDTInitPatchInfo("));
    EXPECT_TRUE(kest::log::captured_contains("): fail to get device info"));

    kest::log::clear_captured();
    EXPECT_EQ(-1, UPDTInitPatchInfo(nullptr, 8));
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), 0));
    // Exactly two log lines: each bad call logs only its parameter error.
    EXPECT_EQ(2u, kest::log::captured().size());
    EXPECT_TRUE(kest::log::captured_contains("): parameter error "));
}

TEST_F(FlashPlanTest, LumoResizeThatWouldOverwriteTheBootLoaderTouchesNothing) {
    UPDTSelectEdition(1);
    build(kest::testing::lumo_flash());
    // One byte more than "rd.gz" holds; a smaller kernel leaves a block to give.
    add_image("rd.bin", 0xb0001);
    add_image("zImage", 0xb0000);
    // In the flash "rd.gz" lies between the boot loader and the FIS
    // directory: no neighbour can give it a block. The plan sees it before
    // anything is copied or written.
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));
    // And the write step, given such a table all the same, refuses it too.
    kest::log::clear_captured();
    // The refused table still holds a negative balance, so the write step will try to resize it.
    ASSERT_EQ(1, UPDTNeedResize(gPatchTable, giPartitionCount));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));

    // The refusal comes from the resize, inside UPDTDoPatch.
    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));
    EXPECT_TRUE(kest::log::captured_contains("): fail to resize"));
    // No erase or place request reached the simulated flash. Every device's bytes, offset and size
    // are unchanged, and the audit finds no problem.
    EXPECT_TRUE(carried_out("erase").empty());
    EXPECT_TRUE(carried_out("place").empty());
    expect_as_before();
    expect_sound();
}

}  // namespace
