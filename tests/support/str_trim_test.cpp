/*
 * Tests KLIBStrTrimSpace. It strips leading and trailing spaces, tabs, CRs and LFs, then removes
 * one pair of enclosing double quotes. With a null output it trims in place; otherwise it copies
 * the result to the output and leaves the input unchanged. It returns the new length. The output
 * may equal the input or start before it, but a start inside the input, up to and including its
 * NUL, is refused.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class StrTrimTest : public ApplianceTest {};

struct TrimCase {
    const char *input;
    const char *expected;
};

TEST_F(StrTrimTest, TrimsBlanksAndOneQuotePair) {
    // Blanks are removed first, then one quote pair. Inside that pair nothing is trimmed, so "\" a
    // \"" gives " a ", and "\"\"x\"\"" loses only the outer pair, giving "\"x\"". A lone quote is
    // not a pair and stays.
    const TrimCase cases[] = {
        {"  \"a b\" \r\n", "a b"},
        {"\"", "\""},
        {"\t\t", ""},
        {"", ""},
        {"\"\"", ""},
        {"\"\"x\"\"", "\"x\""},         // one pair only
        {"\" a \"", " a "},             // inside the quotes stays as is
        {"\va\f", "\va\f"},             // VT and FF are not blanks
        {" \"a", "\"a"},                // an unpaired quote stays
        {"x \t", "x"},
    };
    for (const TrimCase &c : cases) {
        std::string in_place = c.input;
        int length = KLIBStrTrimSpace(in_place.data(), nullptr);
        EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), length) << '[' << c.input << ']';
        EXPECT_STREQ(c.expected, in_place.c_str()) << '[' << c.input << ']';

        std::string source = c.input;
        char out[32];
        // Filling out with 'z' makes the STREQ below prove that the terminating NUL was written.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(length, KLIBStrTrimSpace(source.data(), out));
        EXPECT_STREQ(c.expected, out);
        EXPECT_EQ(c.input, source) << "copying leaves the input alone";
    }
}

TEST_F(StrTrimTest, OutputEqualToInputIsInPlace) {
    char text[] = "  v  ";
    // An output equal to the input counts as trimming in place.
    EXPECT_EQ(1, KLIBStrTrimSpace(text, text));
    EXPECT_STREQ("v", text);
}

TEST_F(StrTrimTest, OutputBeforeInputMayOverlap) {
    char text[] = "xx  \"abc\" ";
    // The output starts two bytes before the input, so the overlap is accepted; "abc" overwrites
    // the "xx" at the front.
    EXPECT_EQ(3, KLIBStrTrimSpace(text + 2, text));
    EXPECT_STREQ("abc", text);
}

TEST_F(StrTrimTest, RefusesOutputInsideInput) {
    char text[] = "  abc  ";
    const size_t length = std::strlen(text);
    // Offsets 1 and 3 and the NUL at the end all lie inside the input, so each is refused.
    for (size_t offset : {size_t{1}, size_t{3}, length}) {
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBStrTrimSpace(text, text + offset)) << offset;
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_STREQ("  abc  ", text) << "nothing written";
    }
    char after[16] = "  abc  ";
    // length + 1 is the first byte after the NUL, so the output counts as a separate buffer and is
    // accepted.
    EXPECT_EQ(3, KLIBStrTrimSpace(after, after + length + 1)) << "past the NUL is a separate buffer";
    EXPECT_STREQ("abc", after + length + 1);
}

TEST_F(StrTrimTest, NullInput) {
    char out[8];
    // A null input fails with a bad-parameter code even when the output is valid.
    EXPECT_EQ(-1, KLIBStrTrimSpace(nullptr, out));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
