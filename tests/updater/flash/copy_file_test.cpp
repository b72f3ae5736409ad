/*
 * Tests the chunked copy of an image file onto a device file and the chunked compare that checks
 * it, with regular files standing in for both. Each chunk adds its byte count to the shared
 * globals `gcbProgressDone` and `gcbProgressTotal`, and `UPDTFlashPercent` maps those onto 60 to
 * 100, so a copy followed by a verify of the same length fills that range. The tests also cover
 * long and short inputs, refused arguments, open and read failures, and the exact text of each
 * logged error.
 */
#include "updater/flash/copy_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"
#include "updater/flash/flash_progress.hpp"
#include "updater/run/progress_recorder.hpp"

using kest::testing::ApplianceTest;
using kest::testing::ProgressRecorder;
using kest::testing::read_file;
using kest::testing::stage_records;
using kest::testing::write_file;

namespace {

// Deterministic filler that differs by seed; the `at / 251` term shifts the 256-byte cycle, so
// equal offsets in different chunks hold different bytes.
std::string bytes(size_t length, unsigned seed) {
    std::string data(length, '\0');
    for (size_t at = 0; at < length; ++at) data[at] = static_cast<char>((at * 131 + seed * 17 + at / 251) & 0xff);
    return data;
}

class CopyFileTest : public ApplianceTest {
protected:
    // The progress counters are globals, so each test starts from zero.
    void SetUp() override {
        ApplianceTest::SetUp();
        image = own_dir() + "/image";
        device = own_dir() + "/device";
        gcbProgressTotal = 0;
        gcbProgressDone = 0;
    }
    std::string image, device;
};

TEST_F(CopyFileTest, CopyWritesOverTheStartWithoutTruncating) {
    std::string data = bytes(40000, 1);
    write_file(image, data);
    write_file(device, std::string(65536, '\xff'));
    // The total spans the copy and the verify, so the copy alone ends halfway, at 80.
    gcbProgressTotal = 2 * 40000;
    ProgressRecorder progress;

    // 40000 bytes in 16384-byte chunks make three writes: 60 + 40 × 16384 / 80000 truncates to 68,
    // then 76, then 80.
    ASSERT_EQ(0, UPDTCopyFile(image.c_str(), device.c_str(), data.size(), 16384));
    EXPECT_EQ(data + std::string(65536 - 40000, '\xff'), read_file(device));
    // One record per chunk: 16384, 32768, 40000 of 80000 bytes.
    EXPECT_EQ(stage_records('P', {68, 76, 80}), progress.take());

    // The verify counts on from 40000 in 8192-byte chunks: 48192 of 80000 gives 84, and each
    // further chunk adds 4 up to 100.
    ASSERT_EQ(0, UPDTVerifyFile(image.c_str(), device.c_str(), data.size(), 8192));
    EXPECT_EQ(stage_records('P', {84, 88, 92, 96, 100}), progress.take());
    EXPECT_FALSE(kest::log::captured_contains("error"));
}

TEST_F(CopyFileTest, VerifyReportsTheOffsetOfTheDifferingChunk) {
    std::string data = bytes(20000, 2);
    write_file(image, data);
    std::string flash = data + std::string(100, '\xff');
    // The flipped byte lies in the second 8192-byte chunk, so the reported offset is that chunk's
    // start, 0x2000, not 0x204d.
    flash[8192 + 77] ^= 0x01;
    write_file(device, flash);

    EXPECT_EQ(-1, UPDTVerifyFile(image.c_str(), device.c_str(), data.size(), 8192));
    EXPECT_TRUE(kest::log::captured_contains("UPDTVerifyFile) compare file [" + image + "] vs [" + device +
                                             "] error at offset 0x2000"));
    EXPECT_TRUE(kest::log::captured_contains("copy_file.cpp:"));
}

TEST_F(CopyFileTest, LongerImageIsCopiedWholeAndOnlyLogged) {
    std::string data = bytes(5001, 3);
    write_file(image, data);
    write_file(device, std::string(8192, '\xff'));

    // The image holds one byte more than asked for: all 5001 bytes are copied and the mismatch is
    // only logged.
    ASSERT_EQ(0, UPDTCopyFile(image.c_str(), device.c_str(), 5000, 16384));
    EXPECT_EQ(data, read_file(device).substr(0, 5001));
    EXPECT_TRUE(kest::log::captured_contains("UPDTCopyFile) read file [" + image +
                                             "] only 5001 bytes, 5000 bytes needed: ("));
    kest::log::clear_captured();
    ASSERT_EQ(0, UPDTVerifyFile(image.c_str(), device.c_str(), 5000, 8192));
    EXPECT_TRUE(kest::log::captured_contains("UPDTVerifyFile) read file [" + image + "] only 5001 bytes"));
}

TEST_F(CopyFileTest, DeviceShorterThanTheImageFailsTheVerify) {
    write_file(image, bytes(10000, 4));
    // The device ends 1000 bytes early, so the verify fails on a read error, not on a compare.
    write_file(device, bytes(10000, 4).substr(0, 9000));
    EXPECT_EQ(-1, UPDTVerifyFile(image.c_str(), device.c_str(), 10000, 8192));
    EXPECT_TRUE(kest::log::captured_contains("UPDTVerifyFile) read file [" + device + "] error"));
}

TEST_F(CopyFileTest, RefusedArgumentsAndOpenFailures) {
    write_file(image, bytes(100, 5));
    write_file(device, std::string(100, '\xff'));
    EXPECT_EQ(-1, UPDTCopyFile(nullptr, device.c_str(), 100, 16384));
    EXPECT_EQ(-1, UPDTCopyFile(image.c_str(), nullptr, 100, 16384));
    EXPECT_EQ(-1, UPDTCopyFile(image.c_str(), device.c_str(), 0, 16384));
    EXPECT_EQ(-1, UPDTCopyFile(image.c_str(), device.c_str(), 100, 0));
    EXPECT_EQ(-1, UPDTVerifyFile(image.c_str(), device.c_str(), 0, 8192));
    // A null path or a zero length or chunk size returns -1 before anything is logged.
    EXPECT_TRUE(kest::log::captured().empty()) << "refused without a message";

    const std::string missing = own_dir() + "/missing";
    EXPECT_EQ(-1, UPDTCopyFile(missing.c_str(), device.c_str(), 100, 16384));
    EXPECT_TRUE(kest::log::captured_contains("UPDTCopyFile) open [" + missing + "] error: (2) "));
    EXPECT_EQ(-1, UPDTVerifyFile(image.c_str(), missing.c_str(), 100, 8192));
    EXPECT_TRUE(kest::log::captured_contains("UPDTVerifyFile) open [" + missing + "] error: (2) "));
    // A directory opens but cannot be read.
    EXPECT_EQ(-1, UPDTCopyFile(own_dir().c_str(), device.c_str(), 100, 16384));
    // Errno 21 is EISDIR from reading the directory; the device below stays unwritten.
    EXPECT_TRUE(kest::log::captured_contains("UPDTCopyFile) read file [" + own_dir() + "] error: (21) "));
    EXPECT_EQ(std::string(100, '\xff'), read_file(device));
}

TEST_F(CopyFileTest, PercentStaysWithinItsRange) {
    gcbProgressTotal = 0;
    gcbProgressDone = 0;
    // With a zero total the floor of 60 comes back, without a division.
    EXPECT_EQ(60, UPDTFlashPercent());
    gcbProgressTotal = 8000;
    gcbProgressDone = 2000;
    EXPECT_EQ(70, UPDTFlashPercent());
    gcbProgressDone = 8000;
    EXPECT_EQ(100, UPDTFlashPercent());
    gcbProgressDone = 100000;  // an image that grew after planning
    // Done beyond the total is clamped to 100.
    EXPECT_EQ(100, UPDTFlashPercent());
}

}  // namespace
