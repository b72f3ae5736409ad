/*
 * Tests the string splitters that push tokens onto a KLIBSzList. KLIBStrSep keeps empty tokens,
 * KLIBStrTok drops them, and both append after any existing items and return the number of tokens
 * added. They take the list by pointer-to-pointer so they can replace it with a larger block when
 * it fills. KLIBStrSepNonEmpty instead walks a caller-owned cursor through a writable text.
 * KLIBStrSepPair splits one key=value line into two pushed items. The fixture gives each test a
 * fresh 512-byte list and frees it afterwards.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class StrSepTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        // The list starts at 512; a later check confirms that cbSize grows past this.
        list_ = PslKLIBSzListAlloc(512);
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override { KLIBSzListFree(list_); }

    // Copying the items into std::strings lets whole lists be compared with a single EXPECT_EQ.
    std::vector<std::string> items() const {
        std::vector<std::string> result;
        for (int i = 0; i < list_->nItem; ++i) result.emplace_back(KLIBSzListGet(list_, i));
        return result;
    }

    // A pointer member, because the split calls may swap it for a reallocated list.
    KLIBSzList *list_ = nullptr;
};

using Tokens = std::vector<std::string>;

struct SplitCase {
    const char *text;
    const char *delims;
    Tokens sep;  // KLIBStrSep: empty tokens kept
    Tokens tok;  // KLIBStrTok: empty tokens skipped
};

// ",,a,,b," under KLIBStrSep gives six tokens, with an empty one around each comma, while
// KLIBStrTok keeps only "a" and "b". Empty text gives one empty token or none, and an empty
// delimiter set never splits.
const SplitCase kSplitCases[] = {
    {",,a,,b,", ",", {"", "", "a", "", "b", ""}, {"a", "b"}},
    {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
    {"", ",", {""}, {}},
    {"abc", ",", {"abc"}, {"abc"}},
    {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
    {"a,b", "", {"a,b"}, {"a,b"}},
    {" x ", ",", {" x "}, {" x "}},  // tokens are not trimmed
};

TEST_F(StrSepTest, SepKeepsEmptyTokens) {
    for (const SplitCase &c : kSplitCases) {
        // Resetting between cases means items() shows only this case's tokens.
        KLIBSzListReset(list_);
        std::string before = c.text;
        EXPECT_EQ(static_cast<int>(c.sep.size()), KLIBStrSep(c.text, c.delims, &list_)) << '[' << c.text << ']';
        EXPECT_EQ(c.sep, items()) << '[' << c.text << ']';
        // The input is read only; it is identical after splitting.
        EXPECT_EQ(before, c.text);
    }
}

TEST_F(StrSepTest, TokSkipsEmptyTokens) {
    for (const SplitCase &c : kSplitCases) {
        KLIBSzListReset(list_);
        EXPECT_EQ(static_cast<int>(c.tok.size()), KLIBStrTok(c.text, c.delims, &list_)) << '[' << c.text << ']';
        EXPECT_EQ(c.tok, items()) << '[' << c.text << ']';
    }
}

TEST_F(StrSepTest, AppendsAfterExistingItemsAndFollowsGrowth) {
    // An item pushed beforehand shows that tokens are appended after it rather than overwriting
    // it.
    ASSERT_EQ(0, KLIBSzListPush(&list_, "first"));
    std::string text;
    Tokens expected{"first"};
    // Two hundred "token-N," pieces overflow 512 bytes and force growth. Because the text ends
    // with ',', KLIBStrTok finds 200 tokens and KLIBStrSep finds 201.
    for (int i = 0; i < 200; ++i) {
        std::string token = "token-" + std::to_string(i);
        text += token + ",";
        expected.push_back(token);
    }
    // The count covers only the new tokens, not "first".
    EXPECT_EQ(200, KLIBStrTok(text.c_str(), ",", &list_));
    EXPECT_GT(list_->cbSize, 512) << "the list grew and the reference follows it";
    EXPECT_EQ(expected, items());

    expected.push_back("");
    KLIBSzList *sep_list = PslKLIBSzListAlloc(512);
    ASSERT_EQ(0, KLIBSzListPush(&sep_list, "first"));
    EXPECT_EQ(201, KLIBStrSep(text.c_str(), ",", &sep_list));
    // 1 existing item plus 201 tokens gives 202.
    ASSERT_EQ(202, sep_list->nItem);
    EXPECT_STREQ("token-199", KLIBSzListGet(sep_list, 200));
    EXPECT_STREQ("", KLIBSzListGet(sep_list, 201));
    KLIBSzListFree(sep_list);
}

TEST_F(StrSepTest, BadParameters) {
    KLIBSzList *none = nullptr;
    using Split = int (*)(const char *, const char *, KLIBSzList **);
    for (Split split : {static_cast<Split>(KLIBStrSep), static_cast<Split>(KLIBStrTok)}) {
        // The variants are: null text, null delimiters, a null list pointer, and a pointer to a
        // null list.
        for (int variant = 0; variant < 4; ++variant) {
            KLIBErrSet(0);
            int result = variant == 0   ? split(nullptr, ",", &list_)
                         : variant == 1 ? split("a,b", nullptr, &list_)
                         : variant == 2 ? split("a,b", ",", nullptr)
                                        : split("a,b", ",", &none);
            EXPECT_EQ(-1, result) << variant;
            EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet()) << variant;
        }
    }
    // No failed call pushed anything.
    EXPECT_EQ(0, list_->nItem);
    EXPECT_EQ(nullptr, none);
}

TEST_F(StrSepTest, SepNonEmptyWalksTheText) {
    // The text must be a writable array; the cursor is advanced by each call, and empty tokens are
    // skipped.
    char text[] = ",,a,,b c,";
    char *cursor = text;
    EXPECT_STREQ("a", KLIBStrSepNonEmpty(&cursor, ", "));
    EXPECT_STREQ("b", KLIBStrSepNonEmpty(&cursor, ", "));
    EXPECT_STREQ("c", KLIBStrSepNonEmpty(&cursor, ", "));
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(&cursor, ", "));
    // Once the tokens run out, the cursor is either null or at the end of the text.
    EXPECT_TRUE(cursor == nullptr || *cursor == '\0');
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(&cursor, ", ")) << "a finished cursor stays finished";

    char last[] = "x";
    cursor = last;
    EXPECT_STREQ("x", KLIBStrSepNonEmpty(&cursor, ","));
    // A last token with no delimiter after it sets the cursor to null, as strsep does.
    EXPECT_EQ(nullptr, cursor) << "the last token ends the cursor";

    char empty[] = "";
    cursor = empty;
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(&cursor, ","));
    char only_delims[] = ",,,";
    cursor = only_delims;
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(&cursor, ","));

    KLIBErrSet(0);
    cursor = text;
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(nullptr, ","));
    EXPECT_EQ(nullptr, KLIBStrSepNonEmpty(&cursor, nullptr));
    // Null arguments return nullptr without setting any error code, unlike the other functions
    // tested here.
    EXPECT_EQ(0, KLIBErrGet()) << "sets no code";
}

struct PairCase {
    const char *text;
    int result;
    // pushed lists the items expected on the list after the call, failures included.
    Tokens pushed;
};

TEST_F(StrSepTest, SepPair) {
    // Key and value are each trimmed of blanks, tabs and CR/LF and lose one pair of surrounding
    // quotes. Only the first '=' splits, so " k = \"v=1\" " gives "k" and "v=1". '#' has no
    // special meaning. An empty key fails, but an empty value is accepted.
    const PairCase cases[] = {
        {" k = \"v=1\" ", 0, {"k", "v=1"}},
        {"a=b", 0, {"a", "b"}},
        {"\"key\"=\"\"", 0, {"key", ""}},
        {"k=", 0, {"k", ""}},
        {"\tpath = /volume1/a b\r\n", 0, {"path", "/volume1/a b"}},
        {"#a=b", 0, {"#a", "b"}},
        {"k", -1, {"k"}},       // the key is pushed before the '=' is missed
        {"=v", -1, {}},
        {"  =v", -1, {}},
        {"\"\"=v", -1, {}},     // empty once the quotes are gone
        {"", -1, {}},
    };
    for (const PairCase &c : cases) {
        KLIBSzListReset(list_);
        KLIBErrSet(0);
        EXPECT_EQ(c.result, KLIBStrSepPair(c.text, &list_)) << '[' << c.text << ']';
        EXPECT_EQ(c.pushed, items()) << '[' << c.text << ']';
        // Success leaves the code at the 0 set above; every failure sets ERR_KLIB_BAD_PARAMETER.
        EXPECT_EQ(c.result == 0 ? 0 : ERR_KLIB_BAD_PARAMETER, KLIBErrGet()) << '[' << c.text << ']';
    }
}

TEST_F(StrSepTest, SepPairNullArguments) {
    EXPECT_EQ(-1, KLIBStrSepPair(nullptr, &list_));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBStrSepPair("a=b", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
