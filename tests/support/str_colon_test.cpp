/*
 * Tests a reversible escape that removes every ':' from a text, using ';' as the escape character.
 * KLIBStrEncodeColon and KLIBStrDecodeColon share one signature: input, output buffer, and output
 * size including the NUL. Each returns the length written, or -1 with a code that KLIBErrGet
 * reports. The cases cover round trips, decoding that stops early at an unknown escape, exact
 * buffer limits, and rejected arguments.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class StrColonTest : public ApplianceTest {};

// One plain text paired with its encoded form; the round-trip test uses each row in both
// directions.
struct ColonCase {
    const char *plain;
    const char *encoded;
};

TEST_F(StrColonTest, EncodesAndDecodesBack) {
    // ':' becomes ";," and ';' becomes ";;". For example, "a:b;c" encodes piece by piece as "a",
    // ";,", "b", ";;", "c", giving "a;,b;;c".
    const ColonCase cases[] = {
        {"a:b;c", "a;,b;;c"},
        {"", ""},
        {"plain gecos", "plain gecos"},
        {"::", ";,;,"},
        {";;", ";;;;"},
        {";:", ";;;,"},
    };
    for (const ColonCase &c : cases) {
        char encoded[32];
        // The return value is the encoded length without the terminating NUL.
        EXPECT_EQ(static_cast<int>(std::strlen(c.encoded)), KLIBStrEncodeColon(c.plain, encoded, sizeof encoded));
        EXPECT_STREQ(c.encoded, encoded);
        char decoded[32];
        EXPECT_EQ(static_cast<int>(std::strlen(c.plain)), KLIBStrDecodeColon(encoded, decoded, sizeof decoded));
        EXPECT_STREQ(c.plain, decoded);
    }
}

TEST_F(StrColonTest, DecodeStopsAtUnknownEscape) {
    // Decoding copies text up to the first ';' that is not followed by ',' or ';', and still
    // succeeds with the length decoded so far. For example, "a;,;" gives "a:", and ";b;," gives ""
    // because ";b" comes first.
    const ColonCase cases[] = {
        {"a", "a;x"},
        {"a:", "a;,;"},     // a lone ';' at the end
        {"", ";b;,"},
    };
    for (const ColonCase &c : cases) {
        char decoded[16];
        EXPECT_EQ(static_cast<int>(std::strlen(c.plain)), KLIBStrDecodeColon(c.encoded, decoded, sizeof decoded));
        EXPECT_STREQ(c.plain, decoded);
    }
}

TEST_F(StrColonTest, OutputSizeLimits) {
    char out[8];
    // "a;,b;;c" is 7 bytes: fits in 8, not in 7.
    EXPECT_EQ(7, KLIBStrEncodeColon("a:b;c", out, 8));
    // Filling the buffer with 'z' lets the check below detect any byte written by the refused
    // call.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(-1, KLIBStrEncodeColon("a:b;c", out, 7));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ('z', out[0]) << "a refused call writes nothing";

    // Decoding needs room for the whole input, even if the output is shorter.
    EXPECT_EQ(-1, KLIBStrDecodeColon("a;,b;;c", out, 7));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(5, KLIBStrDecodeColon("a;,b;;c", out, 8));

    // A size of 0 cannot hold even the NUL of an empty result.
    EXPECT_EQ(-1, KLIBStrEncodeColon("", out, 0));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
}

TEST_F(StrColonTest, BadParameters) {
    char buffer[16] = "a:b";
    char out[16];
    using Codec = int (*)(const char *, char *, int);
    // Both codecs have the same signature, so one loop runs the same argument checks on each.
    for (Codec codec : {static_cast<Codec>(KLIBStrEncodeColon), static_cast<Codec>(KLIBStrDecodeColon)}) {
        // Clearing the code first proves that the following call set it.
        KLIBErrSet(0);
        EXPECT_EQ(-1, codec(nullptr, out, sizeof out));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        KLIBErrSet(0);
        EXPECT_EQ(-1, codec(buffer, nullptr, sizeof out));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        KLIBErrSet(0);
        // Passing the same buffer as input and output is rejected, and the check after the loop
        // confirms the buffer was not touched.
        EXPECT_EQ(-1, codec(buffer, buffer, sizeof buffer));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
    EXPECT_STREQ("a:b", buffer);
}

}  // namespace
