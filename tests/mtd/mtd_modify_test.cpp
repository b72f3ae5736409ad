// Partition placement and FIS entry update, the appliance kernel's requests.
#include <kest/error.h>
#include <kest/mtd.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mtd/mtd_fixture.hpp"
#include "sdk/support/byte_order.hpp"

using kest::testing::SmallFlashTest;
using kest::testing::read_file;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

// Builds a directory record from a zero-initialised entry; strncpy copies at most one byte less
// than the field, so the last byte stays zero and the name is always terminated, a longer one cut
// short.
KESTFISENTRY record(const char *name, uint32_t base, uint32_t size, uint32_t data_length) {
    KESTFISENTRY entry{};
    std::strncpy(entry.szName, name, sizeof entry.szName - 1);
    entry.ulFlashBase = base;
    entry.ulSize = size;
    entry.ulDataLength = data_length;
    return entry;
}

class MtdModifyTest : public SmallFlashTest {
protected:
    // Cuts entry `index` out of a directory, at 256 bytes per entry.
    static std::string entry(const std::string &directory, int index) {
        return directory.substr(static_cast<size_t>(index) * 256, 256);
    }
};

// In small_flash(), zImage lies at 0xff004000+0x8000 and rd.gz at 0xff00c000+0x6000. zImage
// shrinks first, to end at 0xff00b000, so rd.gz can then start there, 0x7000 long, and still end
// at 0xff012000 without the two ever overlapping.
TEST_F(MtdModifyTest, ResizeTakesEffectAndTheFisDirectoryRecordsIt) {
    // zImage gives its last block to rd.gz, which grows downwards.
    ASSERT_EQ(0, KESTMTDModifyPartitionSize("/dev/mtd1", 0xff004000, 0x7000));
    ASSERT_EQ(0, KESTMTDModifyPartitionSize("/dev/mtd2", 0xff00b000, 0x7000));
    EXPECT_EQ("mtd2 place 0xff00b000 0x00007000 ok", last_request());

    mtd_info_user info{};
    ASSERT_EQ(0, KESTMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info));
    EXPECT_EQ(0x7000u, info.size);
    // zImage keeps its first 0x7000 bytes; rd.gz reads as its old bytes followed by one erased
    // block.
    EXPECT_EQ(built(1).substr(0, 0x7000), read_file("/dev/mtd1"));
    EXPECT_EQ(built(2) + std::string(0x1000, '\xFF'), read_file("/dev/mtd2"));
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd2"));
    EXPECT_EQ(std::string(0x7000, '\xFF'), read_file("/dev/mtd2")) << "the erase covers the new size";

    // Until the directory says so, the audit sees the partitions elsewhere.
    auto problems = audit();
    // Two problems, one per moved partition; the first shows zImage's directory entry still giving
    // the old 0x8000 size.
    ASSERT_EQ(2u, problems.size());
    EXPECT_EQ("mtd1 [zImage]: the FIS directory lists 0xff004000+0x00008000, the partition lies at "
              "0xff004000+0x00007000",
              problems[0]);

    const std::string before = read_file("/dev/mtd7");
    KESTFISENTRY zimage = record("zImage", 0xff004000, 0x7000, 0x6001);
    KESTFISENTRY rdgz = record("RD.GZ", 0xff00b000, 0x7000, 0x6800);  // names match ignoring case
    ASSERT_EQ(0, KESTMTDModifyFISEntry("/dev/mtd7", &zimage));
    ASSERT_EQ(0, KESTMTDModifyFISEntry("/dev/mtd7", &rdgz));
    // The request log keeps the name as the caller gave it, in upper case.
    EXPECT_EQ("mtd7 fis [RD.GZ] 0xff00b000 0x00007000 0x00006800 ok", last_request());
    EXPECT_TRUE(audit().empty()) << audit().front();

    // Big-endian base, size and data length; the name, memory base, entry
    // point and the rest of the entry keep their bytes; so do other entries.
    const std::string after = read_file("/dev/mtd7");
    std::string expected = entry(before, 2);
    auto *bytes = reinterpret_cast<unsigned char *>(expected.data());
    // Base, size and data length sit at offsets 16, 24 and 32 of the entry, stored big-endian;
    // offset 20 holds the memory base, which must stay as it was.
    kest::store_be32(bytes + 16, 0xff00b000);
    kest::store_be32(bytes + 24, 0x7000);
    kest::store_be32(bytes + 32, 0x6800);
    EXPECT_EQ(expected, entry(after, 2));
    // The stored name keeps its lower case, since the update matches names and does not write
    // them.
    EXPECT_EQ("rd.gz", std::string(after.c_str() + 512));
    EXPECT_EQ(std::string("\xff\x00\xc0\x00", 4), after.substr(512 + 20, 4)) << "memory base unchanged";
    EXPECT_EQ(sim::fis_entry_bytes("zImage", 0xff004000, 0x7000, 0x6001), entry(after, 1));
    // None of the other eight entries change, nor do the bytes after the eighth.
    for (int i : {0, 3, 4, 5, 6, 7}) EXPECT_EQ(entry(before, i), entry(after, i)) << i;
    EXPECT_EQ(before.substr(8 * 256), after.substr(8 * 256));
    // The directory's device is still locked after both updates.
    EXPECT_TRUE(sim::read_device("/", 7)->locked);

    int count = 0;
    ASSERT_EQ(8, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &count));
}

// The flash spans 0xff000000 to 0xff020000 in 4 KiB blocks. Each case is refused with EINVAL:
// 0xff01f000+0x2000 ends at 0xff021000, and 0xfffff000+0x2000 wraps to 0x1000 in 32 bits.
// Afterwards rd.gz is still at 0xff00c000+0x6000.
TEST_F(MtdModifyTest, PlacementOutsideTheFlashOrOffTheEraseBlocksIsRefused) {
    struct Case {
        uint32_t offset, size;
    } cases[] = {
        {0xff00b800, 0x7000},  // offset inside an erase block
        {0xff00b000, 0x7800},  // size not whole blocks
        {0xff00b000, 0},       // nothing
        {0xfeffe000, 0x4000},  // starts below the flash
        {0xff01f000, 0x2000},  // ends beyond the flash
        {0xfffff000, 0x2000},  // would wrap around the address space
    };
    for (const Case &c : cases) {
        kest::log::clear_captured();
        EXPECT_EQ(-1, KESTMTDModifyPartitionSize("/dev/mtd2", c.offset, c.size)) << std::hex << c.offset;
        EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
        EXPECT_TRUE(logged_exactly("Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22\n"));
    }
    auto state = sim::read_device("/", 2);
    EXPECT_EQ(0xff00c000u, state->offset);
    EXPECT_EQ(0x6000u, state->size);
    EXPECT_EQ(built(2), read_file("/dev/mtd2"));
    EXPECT_TRUE(audit().empty());
}

TEST_F(MtdModifyTest, PlacementOverAnotherPartitionIsTheAuditsConcern) {
    // The updater moves partitions one at a time, so they overlap for a while.
    ASSERT_EQ(0, KESTMTDModifyPartitionSize("/dev/mtd2", 0xff00b000, 0x6000));
    auto problems = audit();
    ASSERT_EQ(2u, problems.size());
    EXPECT_EQ("mtd2 [rd.gz] overlaps mtd1 [zImage]", problems[0]);
}

TEST_F(MtdModifyTest, FlashEndingAtTheTopOfTheAddressSpace) {
    build(kest::testing::lumo_flash());
    // 0xffff0000+0x10000 ends exactly at 2^32, which is accepted; 0x20000 would run past the top
    // and is refused.
    EXPECT_EQ(0, KESTMTDModifyPartitionSize("/dev/mtd5", 0xffff0000, 0x10000));
    EXPECT_EQ(-1, KESTMTDModifyPartitionSize("/dev/mtd5", 0xffff0000, 0x20000));
    EXPECT_TRUE(audit().empty());
}

TEST_F(MtdModifyTest, UnknownFisEntryIsRefused) {
    // An entry beyond the directory's end marker does not count.
    ASSERT_EQ(0, KESTMTDUnlockPartition("/dev/mtd7"));
    std::string directory = read_file("/dev/mtd7");
    // Slot 9 lies after the erased slot that ends the eight-entry directory, so the stale entry
    // there is outside it.
    directory.replace(9 * 256, 256, sim::fis_entry_bytes("stale", 0xff000000, 0x1000, 0x1000));
    write_file("/dev/mtd7", directory);

    // Neither an empty name nor a prefix of a real name matches; each is refused with errno 2 and
    // the directory bytes stay as they were.
    for (const char *name : {"kernel", "stale", "", "zImag"}) {
        kest::log::clear_captured();
        KESTFISENTRY unknown = record(name, 0xff004000, 0x1000, 0x10);
        EXPECT_EQ(-1, KESTMTDModifyFISEntry("/dev/mtd7", &unknown)) << name;
        EXPECT_TRUE(logged_exactly(
            "KESTMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd7 by ioctl, errno = 2\n"));
    }
    EXPECT_EQ(directory, read_file("/dev/mtd7"));
}

TEST_F(MtdModifyTest, FisUpdateOnlyOnTheDirectorysDevice) {
    KESTFISENTRY zimage = record("zImage", 0xff004000, 0x8000, 0x10);
    // mtd1 does not hold the FIS directory, so the update is refused with errno 22 and zImage's
    // bytes are untouched.
    EXPECT_EQ(-1, KESTMTDModifyFISEntry("/dev/mtd1", &zimage));
    EXPECT_TRUE(logged_exactly(
        "KESTMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 22\n"));
    EXPECT_EQ(built(1), read_file("/dev/mtd1"));
}

TEST_F(MtdModifyTest, ParameterAndOpenErrors) {
    KESTFISENTRY zimage = record("zImage", 0xff004000, 0x8000, 0x10);
    EXPECT_EQ(-1, KESTMTDModifyPartitionSize(nullptr, 0xff004000, 0x8000));
    EXPECT_TRUE(logged(R"(KESTMTDModifyPartitionSize\(\d+\): parameter error)"));
    EXPECT_EQ(-1, KESTMTDModifyFISEntry(nullptr, &zimage));
    EXPECT_EQ(-1, KESTMTDModifyFISEntry("/dev/mtd7", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDModifyFISEntry\(\d+\): parameter error)"));

    EXPECT_EQ(-1, KESTMTDModifyPartitionSize("/dev/nonexistent", 0xff004000, 0x8000));
    EXPECT_TRUE(
        logged(R"(KESTMTDModifyPartitionSize\(\d+\): fail to open mtd device /dev/nonexistent, errno = 2)"));
    EXPECT_EQ(-1, KESTMTDModifyFISEntry("/dev/nonexistent", &zimage));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDModifyFISEntry\(\d+\): fail to open mtd device /dev/nonexistent, errno = 2)"));
    // No failed call reached the simulated flash, since none of them made a request.
    EXPECT_TRUE(sim::flash_requests("/").empty());
}

}  // namespace
