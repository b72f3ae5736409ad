/*
 * Tests the one-line Base64 encoder SzBase64EncodeOneLine and the decoder Base64Decode. The
 * encoder returns its text in one buffer reused on every call. It stops at a three-byte group
 * whose first byte is zero and refuses counts above 1533. The decoder returns 1 only when the
 * whole given text is valid. It still stores the bytes decoded before the first fault, and it
 * never writes past the size it was given.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class Base64Test : public ApplianceTest {};

// Turns a null result into the text "(null)", so every comparison is between plain strings.
std::string encode(const std::string &bytes, int n) {
    const char *text = SzBase64EncodeOneLine(bytes.data(), n);
    return text ? text : "(null)";
}

struct EncodeCase {
    std::string bytes;
    int n;
    const char *expected;
};

TEST_F(Base64Test, EncodesGroupsWithPadding) {
    const EncodeCase cases[] = {
        {"M", 1, "TQ=="},
        {"Ma", 2, "TWE="},
        {"Man", 3, "TWFu"},
        {std::string("\xff\xfe\xfd\x80", 4), 4, "//79gA=="},
        {"", 0, ""},
    };
    for (const EncodeCase &c : cases) EXPECT_EQ(c.expected, encode(c.bytes, c.n)) << c.bytes;
}

TEST_F(Base64Test, LengthPlusOneEncodesTheTerminatingZero) {
    // The stored form of rsync secrets and backup passwords.
    const EncodeCase cases[] = {
        {"abcd", 5, "YWJjZAA="},      // "d\0" is a group of two
        {"abcde", 6, "YWJjZGUA"},     // "de\0" is a full group
        {"abcdef", 7, "YWJjZGVm"},    // a group starting with 0 ends the text
        {"", 1, ""},
    };
    for (const EncodeCase &c : cases) {
        // The copy is one byte longer, so the encoder can read the terminator counted in n.
        std::string with_nul(c.bytes.c_str(), c.bytes.size() + 1);
        EXPECT_EQ(c.expected, encode(with_nul, c.n)) << c.bytes;
    }
}

TEST_F(Base64Test, StopsAtAGroupStartingWithZero) {
    // In abc\0xy the second group starts with zero, so only abc is encoded.
    EXPECT_EQ("YWJj", encode(std::string("abc\0xy", 6), 6));
    EXPECT_EQ("", encode(std::string("\0ab", 3), 3));
    EXPECT_EQ("YQBi", encode(std::string("a\0b", 3), 3)) << "only the first byte of a group stops it";
}

TEST_F(Base64Test, RefusesInputTooLongForTheLine) {
    std::string longest(1533, 'a');
    std::string expected;
    for (int group = 0; group < 511; ++group) expected += "YWFh";
    // The 1533 bytes form 511 full groups, giving 511 * 4 = 2044 characters. A 1534th byte would
    // need a 512th group and is refused.
    EXPECT_EQ(expected, encode(longest, 1533)) << "2044 characters and the NUL fill the line";
    std::string one_more(1534, 'a');
    EXPECT_EQ(nullptr, SzBase64EncodeOneLine(one_more.data(), 1534));
    // The same long input stops early at a zero byte, but is still refused:
    // the refusal depends on the count alone.
    one_more[0] = '\0';
    EXPECT_EQ(nullptr, SzBase64EncodeOneLine(one_more.data(), 1534));
}

TEST_F(Base64Test, EncoderBadInput) {
    EXPECT_EQ(nullptr, SzBase64EncodeOneLine(nullptr, 3));
    EXPECT_EQ(nullptr, SzBase64EncodeOneLine("abc", -1));
}

TEST_F(Base64Test, ResultLivesUntilTheNextCall) {
    const char *first = SzBase64EncodeOneLine("Man", 3);
    const char *second = SzBase64EncodeOneLine("M", 1);
    // Both calls return the same pointer, so a caller must copy the text before calling again.
    EXPECT_EQ(first, second);
    EXPECT_STREQ("TQ==", second) << "the previous, longer text is cleared";
}

struct DecodeCase {
    const char *text;
    int result;
    std::string bytes;
};

// Padding ends valid text, so anything after it is a fault. A fault keeps the bytes decoded before
// it: in TW!u only the pair TW is whole, giving M. A single leftover character, as in TWFuT, holds
// no whole byte.
TEST_F(Base64Test, Decodes) {
    const DecodeCase cases[] = {
        // valid and padded
        {"TWFu", 1, "Man"},
        {"TWE=", 1, "Ma"},
        {"TQ==", 1, "M"},
        {"YWJjZGUA", 1, std::string("abcde\0", 6)},
        {"//79gA==", 1, "\xff\xfe\xfd\x80"},
        {"", 1, ""},
        // truncated: the partial group is decoded but the text is not whole
        {"TWFuTQ", 0, "ManM"},
        {"TWFuTWE", 0, "ManMa"},
        {"TWFuT", 0, "Man"},
        // invalid characters and misplaced padding
        {"TW!u", 0, "M"},
        {"!WFu", 0, ""},
        {"TWFu\n", 0, "Man"},
        {"TQ==TWFu", 0, "M"},
        {"TWE=TWFu", 0, "Ma"},
        {"TQ=A", 0, "M"},
        {"T===", 0, ""},
        {"TWF", 0, "Ma"},
        {"TW=", 0, "M"},
    };
    for (const DecodeCase &c : cases) {
        unsigned char out[16];
        std::memset(out, 0xAA, sizeof out);
        // size goes in as the room in out and comes back as the count of bytes written.
        int size = sizeof out;
        EXPECT_EQ(c.result, Base64Decode(c.text, static_cast<int>(std::strlen(c.text)), out, &size)) << c.text;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char *>(out), static_cast<size_t>(size))) << c.text;
        // out was filled with 0xAA, so if out[size] still holds it, no byte was written past the
        // count.
        EXPECT_EQ(0xAA, out[size]) << c.text << ": nothing written past the bytes reported";
    }
}

TEST_F(Base64Test, DecodesOnlyTheGivenLength) {
    unsigned char out[8];
    int size = sizeof out;
    // Only the first 4 characters are read, so the trailing !!! is never seen.
    EXPECT_EQ(1, Base64Decode("TWFu!!!", 4, out, &size));
    EXPECT_EQ(3, size);
}

TEST_F(Base64Test, FullOutputStillTellsValidity) {
    unsigned char out[4];
    std::memset(out, 0, sizeof out);
    int size = 4;
    // 8 characters decode to 6 bytes, but only 4 fit. The result is still valid, size is 4 and
    // those 4 bytes are stored.
    EXPECT_EQ(1, Base64Decode("TWFuTWFu", 8, out, &size));
    EXPECT_EQ(4, size);
    EXPECT_EQ(0, std::memcmp("ManM", out, 4));

    size = 0;
    EXPECT_EQ(1, Base64Decode("TWFu", 4, nullptr, &size)) << "a validity test needs no output";
    EXPECT_EQ(0, size);
    EXPECT_EQ(0, Base64Decode("TW!u", 4, nullptr, nullptr));
}

TEST_F(Base64Test, DecoderBadInput) {
    unsigned char out[8];
    int size = sizeof out;
    // A null text or a negative length is invalid, and size is set to 0.
    EXPECT_EQ(0, Base64Decode(nullptr, 4, out, &size));
    EXPECT_EQ(0, size);
    size = sizeof out;
    EXPECT_EQ(0, Base64Decode("TWFu", -4, out, &size));
    EXPECT_EQ(0, size);
}

TEST_F(Base64Test, RoundTripOfEveryByteValue) {
    // Zero bytes stop the encoder at the start of a group: keep them out of
    // first positions.
    std::string bytes;
    for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
    std::string encoded = encode(bytes, static_cast<int>(bytes.size()));
    std::vector<unsigned char> out(bytes.size() + 3);
    int size = static_cast<int>(out.size());
    EXPECT_EQ(1, Base64Decode(encoded.c_str(), static_cast<int>(encoded.size()), out.data(), &size));
    // The 255 bytes form 85 full groups, so decoding gives back exactly 255 bytes.
    ASSERT_EQ(static_cast<int>(bytes.size()), size);
    EXPECT_EQ(0, std::memcmp(bytes.data(), out.data(), bytes.size()));
}

}  // namespace
