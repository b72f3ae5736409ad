// Faults injected into the simulated flash, as the flash update tests use them.
#include <fcntl.h>
#include <kest/mtd.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "mtd/mtd_fixture.hpp"
#include "platform/platform.hpp"
#include "sdk/support/raii.hpp"

using kest::testing::SmallFlashTest;
using kest::testing::read_file;
using kest::testing::small_flash;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

// Adds two helpers to SmallFlashTest: one writes a whole image to a device in a single write call,
// the other tells whether a path is now a directory, which is how an unreadable file shows up
// here.
class SimFlashFaultsTest : public SmallFlashTest {
protected:
    // Writes an image the way the updater's copy does: open, write, close.
    static void write_device(const std::string &device, const std::string &image) {
        // An ASSERT that fails inside this void helper returns only from the helper, so the test
        // goes on, with the failure recorded.
        kest::UniqueFd fd(::open(device.c_str(), O_WRONLY));
        ASSERT_TRUE(fd);
        ASSERT_EQ(static_cast<ssize_t>(image.size()), ::write(fd.get(), image.data(), image.size()));
        // Close is checked as well, since a device write can also report its error when the
        // descriptor closes.
        ASSERT_EQ(0, fd.close());
    }

    static bool is_directory(const std::string &path) {
        struct stat status;
        // A stat failure, such as a missing path, gives false and is not an error.
        return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
};

// The fault applies only to erase requests on mtd2, and only to attempts 1 and 2. EIO is errno 5,
// which is the number both the log line and the request log show.
TEST_F(SimFlashFaultsTest, RequestFailsOnTheGivenAttempts) {
    sim::inject_failure("/", 2, "erase", EIO, {1, 2});
    const std::string before = read_file("/dev/mtd2");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Clearing the log on each round makes logged_exactly check only this attempt's message.
        kest::log::clear_captured();
        EXPECT_EQ(-1, KESTMTDErasePartition("/dev/mtd2")) << attempt;
        EXPECT_TRUE(logged_exactly("Could not erase MTD device: /dev/mtd2, errno = 5\n"));
        EXPECT_EQ("mtd2 erase errno 5", last_request());
        // A failed erase must leave the partition bytes untouched.
        EXPECT_EQ(before, read_file("/dev/mtd2"));
    }
    // The third attempt is not in the list {1, 2}, so it succeeds and leaves all 0x6000 bytes
    // erased to 0xFF.
    EXPECT_EQ(0, KESTMTDErasePartition("/dev/mtd2"));
    EXPECT_EQ(std::string(0x6000, '\xFF'), read_file("/dev/mtd2"));
    // Other devices and requests are not affected.
    EXPECT_EQ(0, KESTMTDErasePartition("/dev/mtd3"));
    EXPECT_EQ(0, KESTMTDUnlockPartition("/dev/mtd2"));
}

// With no attempt list, every place request on mtd1 fails with EBUSY (16), so the fault is never
// used up.
TEST_F(SimFlashFaultsTest, RequestFailsEveryTimeWithoutAttempts) {
    sim::inject_failure("/", 1, "place", EBUSY);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, KESTMTDModifyPartitionSize("/dev/mtd1", 0xff004000, 0x7000));
    EXPECT_TRUE(logged_exactly("Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 16\n"));
    // The partition keeps its 0x8000-byte size because every resize failed.
    EXPECT_EQ(0x8000u, sim::read_device("/", 1)->size);
    EXPECT_EQ("fail mtd1 place errno 16\n", read_file("/sim/flash/faults"));
}

// Corruption is tied to erases: each write that follows one of the first two erases comes back
// with the byte at 0x2345 inverted.
TEST_F(SimFlashFaultsTest, WrittenBytesReadBackWrongUntilEnoughErases) {
    // The verify of a write after the first two erases fails, the third passes.
    sim::inject_corruption("/", 2, 0x2345, 2);
    const std::string image = sim::pattern_bytes("new rd.gz", 0x5800);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd2"));
        EXPECT_EQ(std::string(0x6000, '\xFF'), read_file("/dev/mtd2")) << "the erase itself reads back clean";
        write_device("/dev/mtd2", image);
        std::string read_back = read_file("/dev/mtd2").substr(0, image.size());
        std::string expected = image;
        // The bitwise inversion models the corruption; for example, an image byte 0x41 reads back
        // as 0xBE in rounds 1 and 2, and reads back correctly in round 3.
        if (round <= 2) expected[0x2345] = static_cast<char>(~expected[0x2345]);
        EXPECT_EQ(expected, read_back) << "round " << round;
    }
    // Only a write after an erase is corrupted.
    write_device("/dev/mtd2", image);
    EXPECT_EQ(image, read_file("/dev/mtd2").substr(0, image.size()));
}

TEST_F(SimFlashFaultsTest, CorruptionAlsoHitsAWriterThatIsAChildProcess) {
    sim::inject_corruption("/", 1, 0x10, 1);
    const std::string image = sim::pattern_bytes("new zImage", 0x8000);
    write_file(own_dir() + "/zImage", image);
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd1"));
    // dd writes the 0x8000-byte image as two 16384-byte blocks. conv=notrunc stops dd from
    // truncating the device file before it writes.
    std::string command = "/bin/dd if=" + own_dir() + "/zImage of=/dev/mtd1 bs=16384 conv=notrunc 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    std::string expected = image;
    expected[0x10] = static_cast<char>(~expected[0x10]);
    EXPECT_EQ(expected, read_file("/dev/mtd1"));
}

// Five corrupted writes are pending, and the erase uses up one of them. The rebuild then drops the
// rest, so the later write reads back exactly.
TEST_F(SimFlashFaultsTest, RebuildingTheFlashCancelsAPendingCorruption) {
    sim::inject_corruption("/", 2, 0x10, 5);
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd2"));
    build(small_flash());
    const std::string image = sim::pattern_bytes("new rd.gz", 0x6000);
    write_device("/dev/mtd2", image);
    EXPECT_EQ(image, read_file("/dev/mtd2"));
}

TEST_F(SimFlashFaultsTest, UnreadableSourceMakesDdFail) {
    const std::string package = "/volume1/upd@te";
    write_file(package + "/zImage", "image");
    // An unreadable source is made by turning the file into a directory, which is what makes dd
    // fail to read it.
    sim::inject_unreadable("/", package + "/zImage");
    EXPECT_TRUE(is_directory(package + "/zImage"));
    std::string command = "/bin/dd if=\"" + package + "/zImage\" of=/dev/null 2>/dev/null";
    EXPECT_NE(0, std::system(command.c_str()));

    // A file that appears later (a backup copy) turns unreadable at the next
    // flash request.
    const std::string copy = package + "/b@ckup/mtd_FIS Directory";
    // The fault is registered before the file exists. It takes effect only at the next flash
    // request, here the device-info query, and not when the file is written.
    sim::inject_unreadable("/", copy);
    write_file(copy, read_file("/dev/mtd7"));
    EXPECT_FALSE(is_directory(copy));
    mtd_info_user info{};
    ASSERT_EQ(0, KESTMTDGetDeviceInfo("/dev/mtd7", &info, sizeof info));
    EXPECT_TRUE(is_directory(copy));
    // The quotes are needed because the file name contains a space.
    command = "/bin/dd if=\"" + copy + "\" of=/dev/null bs=131072 2>/dev/null";
    EXPECT_NE(0, std::system(command.c_str()));
}

TEST_F(SimFlashFaultsTest, DeviceRefusesWritesPastItsEnd) {
    // mtd3 holds 0x4000 bytes; an image one erase block longer does not fit.
    const std::string before = read_file("/dev/mtd3");
    const std::string image = sim::pattern_bytes("too big", 0x5000);
    {
        kest::UniqueFd fd(::open("/dev/mtd3", O_WRONLY));
        ASSERT_TRUE(fd);
        // The write position is placed 16 bytes before the end of the 0x4000-byte device.
        ASSERT_EQ(0x3ff0, ::lseek(fd.get(), 0x3ff0, SEEK_SET));
        // Cut at the end, as the MTD character device does; then nothing.
        EXPECT_EQ(0x10, kest::platform::device_write(fd.get(), image.data(), 0x20));
        // Resetting errno ensures that ENOSPC can only have come from this second write.
        errno = 0;
        EXPECT_EQ(-1, kest::platform::device_write(fd.get(), image.data(), 0x20));
        EXPECT_EQ(ENOSPC, errno);
    }
    EXPECT_EQ(before.substr(0, 0x3ff0) + image.substr(0, 0x10), read_file("/dev/mtd3"));

    // dd, as the flash path and the rollback run it, fails as well.
    write_file("/tmp/image", image);
    // dd's first 16384-byte block fills the device exactly. Its second block fails, so dd exits
    // non-zero and the device holds only the first 0x4000 image bytes.
    EXPECT_NE(0, std::system("/bin/dd if=/tmp/image of=/dev/mtd3 bs=16384 2>/dev/null"));
    EXPECT_EQ(image.substr(0, 0x4000), read_file("/dev/mtd3"));
    // The audit stays clean because the refused write did not grow the device file.
    EXPECT_TRUE(audit().empty()) << audit().front();
    // An image that fits is written as before.
    EXPECT_EQ(0, std::system("/bin/dd if=/tmp/image of=/dev/mtd3 bs=16384 count=1 2>/dev/null"));
}

}  // namespace
