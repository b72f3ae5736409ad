/*
 * Tests KLIBStrReplace, which replaces the first occurrence of old_text in text with new_text.
 * With a null output pointer it rewrites text in place; otherwise it writes into out and leaves
 * text alone. In both modes the size argument bounds the destination, NUL included. It returns 1
 * after a replacement, 0 when old_text does not occur, and -1 with an error code for a buffer that
 * is too small or a null argument.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class StrReplaceTest : public ApplianceTest {};

struct ReplaceCase {
    const char *text;
    const char *old_text;
    const char *new_text;
    // result is the expected return value: 1 for replaced, 0 for not found.
    int result;
    const char *expected;
};

// One table drives both the in-place and the output-buffer modes. An empty old_text matches at
// position 0, so "abc" with "" replaced by "x" gives "xabc".
const ReplaceCase kCases[] = {
    {"@grp,@users,", "@users,", "@staff,", 1, "@grp,@staff,"},
    {"a-a-a", "a", "bb", 1, "bb-a-a"},          // first occurrence only
    {"abc", "", "x", 1, "xabc"},                // empty old text matches at the start
    {"abcdef", "cd", "", 1, "abef"},            // shrinking
    {"abc", "abc", "a much longer text", 1, "a much longer text"},
    {"abc", "zz", "y", 0, "abc"},
    {"ab", "abc", "", 0, "ab"},                 // old longer than the text
    {"", "", "", 1, ""},
};

TEST_F(StrReplaceTest, InPlace) {
    for (const ReplaceCase &c : kCases) {
        // 64 zeroed bytes hold the longest expected result of 18 characters plus its NUL.
        char buffer[64] = {};
        std::strcpy(buffer, c.text);
        EXPECT_EQ(c.result, KLIBStrReplace(buffer, c.old_text, c.new_text, nullptr, sizeof buffer))
            << c.text << " / " << c.old_text;
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST_F(StrReplaceTest, IntoOutputBuffer) {
    for (const ReplaceCase &c : kCases) {
        std::string text = c.text;
        char out[64];
        // Zeroing out makes an empty string the expected result when nothing is found.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(c.result, KLIBStrReplace(text.data(), c.old_text, c.new_text, out, sizeof out));
        EXPECT_EQ(c.text, text) << "the input is left alone";
        if (c.result == 1) EXPECT_STREQ(c.expected, out);
        else EXPECT_STREQ("", out) << "nothing written when not found";
    }
}

TEST_F(StrReplaceTest, ExactFitAndOneTooSmall) {
    // "abc" -> "aXYZc": 5 bytes and a NUL.
    char *exact = static_cast<char *>(std::malloc(6));
    std::strcpy(exact, "abc");
    EXPECT_EQ(1, KLIBStrReplace(exact, "b", "XYZ", nullptr, 6));
    EXPECT_STREQ("aXYZc", exact);
    std::free(exact);

    char small[5] = "abc";
    // A size of 5 is one byte short; the call fails and leaves the text as it was.
    EXPECT_EQ(-1, KLIBStrReplace(small, "b", "XYZ", nullptr, 5));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_STREQ("abc", small);

    char text[] = "abc";
    char out[4];
    // out has room for "abc" itself, yet the call fails with a buffer error even though "zz" never
    // occurs in the text.
    EXPECT_EQ(-1, KLIBStrReplace(text, "zz", "XYZ", out, sizeof out))
        << "the size is checked before the search";
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
}

TEST_F(StrReplaceTest, NullArguments) {
    char text[8] = "abc";
    // The unary + turns each captureless lambda into a plain function pointer, so all three share
    // one type in the initializer list.
    for (auto call : {+[](char *t) { return KLIBStrReplace(nullptr, "a", "b", t, 8); },
                      +[](char *t) { return KLIBStrReplace(t, nullptr, "b", nullptr, 8); },
                      +[](char *t) { return KLIBStrReplace(t, "a", nullptr, nullptr, 8); }}) {
        KLIBErrSet(0);
        EXPECT_EQ(-1, call(text));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
    // None of the failed calls wrote to text.
    EXPECT_STREQ("abc", text);
}

}  // namespace
