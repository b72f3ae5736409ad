/*
 * Exercises KESTMTDGetPartitionInfo on FIS directories of 256-byte entries written straight into
 * mtd7. The call counts entries up to the first erased slot, returns that count and sets the out
 * argument to its bytes, copying them when given a buffer. A null buffer with size 0 is a size
 * query, and the caller then allocates what it reports. Each failure returns -1 and leaves the out
 * count as it was, which the tests check by presetting it.
 */
#include <kest/error.h>
#include <kest/mtd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtd/mtd_fixture.hpp"

using kest::testing::FlashTest;
using kest::testing::read_file;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

class MtdGetPartitionInfoTest : public FlashTest {
protected:
    // Three entries with fields whose bytes show their order, then an erased slot.
    static std::string three_entries() {
        // Values such as 0x01020304 have a distinct byte at each position, so a swapped field
        // would show; three entries make 768 bytes.
        return sim::fis_entry_bytes("RedBoot", 0x01020304, 0x00040000, 0x0003a448) +
               sim::fis_entry_bytes("zImage", 0xffe00000, 0x000d0000, 0x000c5eda) +
               sim::fis_entry_bytes("FIS directory", 0xffff0000, 0x00010000, 0x00000300);
    }
    static std::string erased(size_t bytes) { return std::string(bytes, '\xFF'); }
};

TEST_F(MtdGetPartitionInfoTest, SizeQueryThenReadReturnsStoredEntries) {
    const std::string directory = three_entries();
    // mtd7 is 0x1000 bytes in small_flash(), so the directory is padded with erased bytes to fill
    // it.
    write_file("/dev/mtd7", directory + erased(0x1000 - directory.size()));

    int bytes = -1;
    // The size query: 3 entries of 256 bytes give 768.
    ASSERT_EQ(3, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes));
    ASSERT_EQ(768, bytes);

    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    int again = -1;
    ASSERT_EQ(3, KESTMTDGetPartitionInfo("/dev/mtd7", buffer.data(), bytes, &again));
    EXPECT_EQ(768, again);
    EXPECT_EQ(directory, std::string(buffer.begin(), buffer.end()));
    // The entries are handed out as stored: big-endian fields.
    const unsigned char *first = buffer.data();
    // The stored bytes come back in stored order, with the flash base's 0x01 first, so no byte
    // swapping happens on the way out.
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}),
              std::vector<unsigned char>(first + KESTMTD_FIS_OFF_FLASH_BASE, first + KESTMTD_FIS_OFF_FLASH_BASE + 4));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x03, 0xa4, 0x48}),
              std::vector<unsigned char>(first + KESTMTD_FIS_OFF_DATA_LENGTH, first + KESTMTD_FIS_OFF_DATA_LENGTH + 4));
    // The second entry starts at byte 256, its name first.
    EXPECT_STREQ("zImage", reinterpret_cast<const char *>(buffer.data() + 256));
}

TEST_F(MtdGetPartitionInfoTest, EndsAtFirstErasedSlot) {
    // An entry after the erased slot is not part of the directory.
    write_file("/dev/mtd7", sim::fis_entry_bytes("RedBoot", 0, 0x1000, 0x1000) + erased(256) +
                                sim::fis_entry_bytes("stale", 0, 0x1000, 0x1000) + erased(256));
    int bytes = -1;
    // The stale entry after the erased slot is ignored, so the answer is one entry, 256 bytes.
    EXPECT_EQ(1, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes));
    EXPECT_EQ(256, bytes);
}

TEST_F(MtdGetPartitionInfoTest, EmptyFirstSlotIsAnEmptyDirectory) {
    write_file("/dev/mtd7", erased(0x1000));
    int bytes = -1;
    // An erased first slot is a success with 0 entries and 0 bytes, not a failure.
    EXPECT_EQ(0, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes));
    EXPECT_EQ(0, bytes);
}

TEST_F(MtdGetPartitionInfoTest, DirectoryWithoutEndFailsWhenTheDeviceEnds) {
    // Entries up to the last byte of the partition, no erased slot; and the
    // same with a partial entry at the end.
    for (const std::string &content : {three_entries(), three_entries() + std::string(100, 'x')}) {
        write_file("/dev/mtd7", content);
        kest::log::clear_captured();
        int bytes = 12345;
        EXPECT_EQ(-1, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes));
        EXPECT_EQ(12345, bytes);
        EXPECT_EQ(ERR_KLIB_READ, KLIBErrGet());
        // errno 0 in the message shows the read came up short, not that it failed with an error.
        EXPECT_TRUE(logged(R"(KESTMTDGetPartitionInfo\(\d+\): failed to read from /dev/mtd7\(errno = 0\))"));
    }
}

TEST_F(MtdGetPartitionInfoTest, BufferOneEntryShortFailsAndKeepsCount) {
    write_file("/dev/mtd7", three_entries() + erased(256));
    // 767 bytes, one fewer than the 768 three entries need; the count is still left at 12345.
    std::vector<unsigned char> buffer(512 + 255);
    int bytes = 12345;
    EXPECT_EQ(-1, KESTMTDGetPartitionInfo("/dev/mtd7", buffer.data(), static_cast<int>(buffer.size()), &bytes));
    EXPECT_EQ(12345, bytes);
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDGetPartitionInfo\(\d+\): not enough memory)"));

    // Exactly large enough is enough.
    buffer.resize(768);
    EXPECT_EQ(3, KESTMTDGetPartitionInfo("/dev/mtd7", buffer.data(), 768, &bytes));
}

TEST_F(MtdGetPartitionInfoTest, ParameterErrors) {
    write_file("/dev/mtd7", three_entries() + erased(256));
    unsigned char buffer[1024];
    int bytes = 0;
    struct Case {
        const char *device;
        void *buffer;
        int size;
        int *out;
    } cases[] = {
        {nullptr, nullptr, 0, &bytes},            // no device
        {"/dev/mtd7", nullptr, 0, nullptr},       // no out count
        {"/dev/mtd7", buffer, 0, &bytes},         // a buffer of size 0
        {"/dev/mtd7", buffer, -256, &bytes},      // a negative size
        {"/dev/mtd7", nullptr, 1024, &bytes},     // a size without a buffer
    };
    for (const Case &c : cases) {
        kest::log::clear_captured();
        bytes = 777;
        EXPECT_EQ(-1, KESTMTDGetPartitionInfo(c.device, c.buffer, c.size, c.out));
        EXPECT_EQ(777, bytes);
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_TRUE(logged(R"(KESTMTDGetPartitionInfo\(\d+\): parameter error)"));
    }
}

TEST_F(MtdGetPartitionInfoTest, MissingDeviceFailsToOpen) {
    int bytes = 0;
    // ENOENT: lumo_flash() is not built here and small_flash() has no mtd9.
    EXPECT_EQ(-1, KESTMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &bytes));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDGetPartitionInfo\(\d+\): fail to open mtd device, errno = 2)"));
}

TEST_F(MtdGetPartitionInfoTest, ReadsTheBuiltFlashDirectory) {
    build(kest::testing::lumo_flash());
    int bytes = 0;
    // lumo_flash() keeps its FIS directory on mtd5: six entries of 256 bytes, 1536 in all.
    ASSERT_EQ(6, KESTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes));
    EXPECT_EQ(1536, bytes);
    std::vector<char> buffer(1536);
    ASSERT_EQ(6, KESTMTDGetPartitionInfo("/dev/mtd5", buffer.data(), bytes, &bytes));
    EXPECT_EQ(read_file("/dev/mtd5").substr(0, 1536), std::string(buffer.begin(), buffer.end()));
    // The third entry, at byte 512, is rd.gz with the base, size and data length that lumo_flash()
    // gives it.
    EXPECT_EQ(sim::fis_entry_bytes("rd.gz", 0xfff40000, 0xb0000, 0xaee2c), std::string(&buffer[512], 256));
}

}  // namespace
