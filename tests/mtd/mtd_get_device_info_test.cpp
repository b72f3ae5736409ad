/*
 * Exercises KESTMTDGetDeviceInfo, which writes a device's mtd_info_user answer into the caller's
 * buffer. Covers a normal answer, a buffer too short to take it, null arguments, and failures to
 * open or to query the device. FlashTest does not build a flash by itself, so each test builds one
 * first.
 */
#include <kest/error.h>
#include <kest/mtd.h>
#include <mtd/mtd-user.h>

#include <gtest/gtest.h>

#include <cstring>

#include "mtd/mtd_fixture.hpp"

using kest::testing::FlashTest;
namespace sim = kest::sim;

namespace {

class MtdGetDeviceInfoTest : public FlashTest {};

TEST_F(MtdGetDeviceInfoTest, ReportsPartitionSizeAndEraseBlock) {
    build(kest::testing::small_flash());
    unsigned char buffer[64];
    // Filling with 0xAA makes visible both the bytes the call clears and the bytes it leaves
    // alone.
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(0, KESTMTDGetDeviceInfo("/dev/mtd2", buffer, sizeof buffer));
    mtd_info_user info;
    std::memcpy(&info, buffer, sizeof info);
    EXPECT_EQ(0x6000u, info.size);
    EXPECT_EQ(0x1000u, info.erasesize);
    EXPECT_EQ(MTD_NORFLASH, info.type);
    // The whole buffer is cleared first, also beyond the answer.
    for (size_t i = sizeof info; i < sizeof buffer; ++i) EXPECT_EQ(0, buffer[i]) << i;
    EXPECT_EQ("mtd2 info ok", last_request());
}

TEST_F(MtdGetDeviceInfoTest, ShortBufferIsRefusedBeforeOpening) {
    build(kest::testing::small_flash());
    // One byte short of the 32 the other calls pass; the refusal comes before the device is
    // opened, so the buffer and the request log are untouched.
    unsigned char buffer[31];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(-1, KESTMTDGetDeviceInfo("/dev/mtd2", buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDGetDeviceInfo\(\d+\): parameter error)"));
    EXPECT_EQ(0xAA, buffer[0]) << "not touched";
    EXPECT_TRUE(sim::flash_requests("/").empty()) << "the device was not asked";

    kest::log::clear_captured();
    EXPECT_EQ(-1, KESTMTDGetDeviceInfo(nullptr, buffer, 32));
    EXPECT_EQ(-1, KESTMTDGetDeviceInfo("/dev/mtd2", nullptr, 32));
    // Each null argument is refused with exactly one log message.
    EXPECT_EQ(2u, kest::log::captured().size());
}

TEST_F(MtdGetDeviceInfoTest, OpenAndRequestFailures) {
    build(kest::testing::lumo_flash());  // no mtd6 in this flash
    unsigned char buffer[32];
    EXPECT_EQ(-1, KESTMTDGetDeviceInfo("/dev/nonexistent", buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDGetDeviceInfo\(\d+\): fail to open mtd device, errno = 2)"));

    // The path opens, but the info request fails with errno 19, ENODEV, since lumo_flash() has no
    // seventh partition.
    EXPECT_EQ(-1, KESTMTDGetDeviceInfo("/dev/mtd6", buffer, sizeof buffer));
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDGetDeviceInfo\(\d+\): fail to get mtd size, errno = 19)"));
}

}  // namespace
