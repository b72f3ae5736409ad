/*
 * Checks reading the factory and custom serial numbers from simulated kernel files, and deriving a
 * region from the factory serial. A read strips the newline and anything after it. A serial that
 * does not fit is refused rather than truncated, and the caller's buffer is zeroed on failure. The
 * tests also pin down which failures log, always at error priority, and which stay silent.
 */
#include <kest/error.h>
#include <kest/serial.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

// Simulated proc files the serial readers open. Each test writes the ones it needs.
constexpr const char *kFactory = "/sim/proc/sys/kernel/kest_serial";
constexpr const char *kCustom = "/sim/proc/sys/kernel/kest_custom_serial";

class SerialNumberTest : public ApplianceTest {};

TEST_F(SerialNumberTest, ReadsBothSerialsWithoutNewline) {
    write_file(kFactory, "0123MABCDE\n");
    write_file(kCustom, "CUSTOM42");
    char serial[16];
    ASSERT_EQ(0, KESTGetSerial(serial, sizeof serial));
    EXPECT_STREQ("0123MABCDE", serial);
    ASSERT_EQ(0, KESTGetCustomSerial(serial, sizeof serial));
    EXPECT_STREQ("CUSTOM42", serial);
    // Kind KEST_SERIAL_FACTORY reads the same file as KESTGetSerial.
    ASSERT_EQ(0, KESTGetSerialNumber(serial, sizeof serial, KEST_SERIAL_FACTORY));
    EXPECT_STREQ("0123MABCDE", serial);
}

TEST_F(SerialNumberTest, BufferBounds) {
    char serial[8];
    write_file(kFactory, "1234567\nrest");
    // The text after the newline is dropped.
    ASSERT_EQ(0, KESTGetSerial(serial, sizeof serial)) << "seven characters and the newline fit";
    EXPECT_STREQ("1234567", serial);

    // A serial that fills the buffer would leave no terminating zero.
    write_file(kFactory, "12345678\n");
    std::memset(serial, 'x', sizeof serial);
    EXPECT_EQ(-1, KESTGetSerial(serial, sizeof serial));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    // The whole buffer, prefilled with 'x', comes back zeroed.
    EXPECT_EQ(std::string(sizeof serial, '\0'), std::string(serial, sizeof serial));
}

TEST_F(SerialNumberTest, Failures) {
    write_file(kFactory, "0123MABCDE\n");
    char serial[16];

    std::memset(serial, 'x', sizeof serial);
    // Kind 2 is refused, the buffer is zeroed and nothing is logged.
    EXPECT_EQ(-1, KESTGetSerialNumber(serial, sizeof serial, 2));
    EXPECT_EQ(std::string(sizeof serial, '\0'), std::string(serial, sizeof serial)) << "zero-filled";
    EXPECT_TRUE(kest::log::captured().empty());

    // The custom file was never written in this test, so opening it fails.
    EXPECT_EQ(-1, KESTGetCustomSerial(serial, sizeof serial)) << "no custom serial";
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured().empty());

    EXPECT_EQ(-1, KESTGetSerial(nullptr, 16));
    EXPECT_TRUE(kest::log::captured_contains("external_get_serial_number.cpp ("));
    EXPECT_TRUE(kest::log::captured_contains("szSerial can't be null"));
    EXPECT_EQ(-1, KESTGetSerial(serial, 0));
    EXPECT_TRUE(kest::log::captured_contains("cbSize(0) must be large than 0"));
    for (const auto &entry : kest::log::captured()) EXPECT_EQ(LOG_ERR, entry.priority);
}

// In these cases the region is 77 only when the fifth character is an uppercase M, with or without
// a newline. A lowercase m, another letter, a shorter serial or an empty file give 0, and none of
// them logs.
TEST_F(SerialNumberTest, Region) {
    struct Case {
        const char *serial;
        int region;
    };
    const Case cases[] = {
        {"0123MABCDE\n", 77},
        {"0123XABCDE\n", 0},
        {"0123m\n", 0},
        {"0123M", 77},
        {"012\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        write_file(kFactory, c.serial);
        EXPECT_EQ(c.region, KESTGetSerialRegion());
    }
    EXPECT_TRUE(kest::log::captured().empty());
}

TEST_F(SerialNumberTest, RegionWithoutSerial) {
    // With no factory file the call returns -1 and logs the failed read.
    EXPECT_EQ(-1, KESTGetSerialRegion());
    EXPECT_TRUE(kest::log::captured_contains("external_get_serial_region.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains("Failed to get serial number from flash."));
}

}  // namespace
