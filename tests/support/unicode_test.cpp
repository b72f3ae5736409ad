/*
 * Checks the UTF-8 and UTF-16 text helpers: upper casing with length reporting and buffer growth,
 * case-insensitive comparison by collation, code-point counting, locale validation and the shared
 * collator. Failing calls return -1 (-2 for comparison) and leave an error code, which each case
 * clears beforehand. The last two tests check that ASCII-only texts get the same results as ICU
 * and, in builds without ICU linked, that ICU is mapped into the process only once a text needs
 * it.
 */
#include <kest/error.h>
#include <kest/unicode.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/unicode.hpp"

using kest::testing::ApplianceTest;

namespace {

class UnicodeTest : public ApplianceTest {
protected:
    // The locale is process-wide: leave it as the system runs it.
    void TearDown() override { kest::unicode::set_locale(""); }
};

TEST_F(UnicodeTest, UpperCasingFollowsTheOutputConvention) {
    char out[16];
    // ß upper-cases to SS, so the 7-byte input "straße" yields 7 bytes. The result is written only
    // when the size leaves room for its NUL, 8 here; a size of 7 gets an empty string but still
    // reports 7.
    EXPECT_EQ(7, KLIBUnicodeUTF8StrUpper("straße", out, sizeof out));
    EXPECT_STREQ("STRASSE", out);

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(7, KLIBUnicodeUTF8StrUpper("straße", out, 7)) << "the full length, although it did not fit";
    EXPECT_STREQ("", out);

    EXPECT_EQ(7, KLIBUnicodeUTF8StrUpper("straße", out, 8));
    EXPECT_STREQ("STRASSE", out);

    EXPECT_EQ(7, KLIBUnicodeUTF8StrUpper("straße", nullptr, 0)) << "size 0 only asks the length";

    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(0, KLIBUnicodeUTF8StrUpper("", out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, KLIBUnicodeUTF8StrUpper("", nullptr, 0));
}

TEST_F(UnicodeTest, UpperCasesUtf8Names) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Upper casing can change the length, as with the ligature or ΐ, so the expected length comes
    // from strlen of the expected output rather than the input.
    const Case cases[] = {
        {"admin", "ADMIN"},
        {"Mixed Case 42_-.", "MIXED CASE 42_-."},
        {"élève", "ÉLÈVE"},
        {"\uFB01le", "FILE"},                   // a ligature becomes two letters
        {"\u01C6", "\u01C4"},                  // a digraph's upper-case form
        {"\u0390", "\u0399\u0308\u0301"},       // one letter becoming three code points
        {"日本語", "日本語"},                    // no case: unchanged
        {"DOMAIN\\user", "DOMAIN\\USER"},
    };
    for (const Case &c : cases) {
        char out[64];
        int length = KLIBUnicodeUTF8StrUpper(c.in, out, sizeof out);
        EXPECT_EQ(static_cast<int>(std::strlen(c.out)), length) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST_F(UnicodeTest, UpperCasingRefusesBadArgumentsAndInvalidUtf8) {
    char out[8];
    struct Case {
        const char *what;
        const char *in;
        char *out;
        int size;
        int code;
    };
    // Argument errors leave 0x0D00 and undecodable input leaves 0x8000; "ab\xc3" starts a two-byte
    // sequence that the terminating NUL cuts off.
    const Case cases[] = {
        {"null text", nullptr, out, 8, 0x0D00},
        {"negative size", "a", out, -1, 0x0D00},
        {"null buffer with a size", "a", nullptr, 8, 0x0D00},
        {"invalid UTF-8", "\xff\xfe", out, 8, 0x8000},
        {"truncated sequence", "ab\xc3", out, 8, 0x8000},
    };
    for (const Case &c : cases) {
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBUnicodeUTF8StrUpper(c.in, c.out, c.size)) << c.what;
        EXPECT_EQ(c.code, KLIBErrGet()) << c.what;
    }
}

TEST_F(UnicodeTest, Utf16UpperCasingEnlargesTheCallersBuffer) {
    // The size counts UChar units, including the NUL. "ßß" becomes SSSS, which needs 5 units, so
    // the one-unit buffer is enlarged through the pointer; it comes from malloc because the caller
    // releases it with std::free.
    const UChar sharp_s[] = {0x00DF, 0x00DF, 0};  // "ßß"
    auto *buffer = static_cast<UChar *>(std::malloc(sizeof(UChar)));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(4, KLIBUnicodeUTF16StrUpper(sharp_s, &buffer, 1));
    EXPECT_EQ(std::u16string(u"SSSS"), std::u16string(buffer));

    // A result exactly as long as the buffer would lack its NUL.
    const UChar ab[] = {'a', 'b', 0};
    auto *exact = static_cast<UChar *>(std::malloc(2 * sizeof(UChar)));
    EXPECT_EQ(2, KLIBUnicodeUTF16StrUpper(ab, &exact, 2));
    EXPECT_EQ(std::u16string(u"AB"), std::u16string(exact));
    std::free(exact);

    KLIBErrSet(0);
    // A size of 0 is refused, as are a null text and a null buffer address.
    EXPECT_EQ(-1, KLIBUnicodeUTF16StrUpper(ab, &buffer, 0));
    EXPECT_EQ(0x0D00, KLIBErrGet());
    EXPECT_EQ(-1, KLIBUnicodeUTF16StrUpper(nullptr, &buffer, 4));
    EXPECT_EQ(-1, KLIBUnicodeUTF16StrUpper(ab, nullptr, 4));
    std::free(buffer);
}

TEST_F(UnicodeTest, CaseInsensitiveComparisonByCollation) {
    struct Case {
        const char *a;
        const char *b;
        int result;
    };
    // The results follow a collation that ignores case but not accents: "élan" sorts after "ELAN"
    // and "Zoë" after "zoe", while "Élan" sorts before "f", where byte order would put 0xC3 after
    // 'f'.
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"Straße", "STRASSE", 0},
        {"", "", 0},
        {"", "a", -1},
        {"élan", "ELAN", 1},  // accents order after the plain letter, but before the next
        {"Élan", "f", -1},    // collation, not byte order (0xC3 > 'F')
        {"Zoë", "zoe", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, KLIBUnicodeUTF8StrCaseCmp(c.a, c.b)) << c.a << " / " << c.b;

    KLIBErrSet(0);
    EXPECT_EQ(-2, KLIBUnicodeUTF8StrCaseCmp(nullptr, "a"));
    EXPECT_EQ(0x0D00, KLIBErrGet());
    EXPECT_EQ(-2, KLIBUnicodeUTF8StrCaseCmp("a", nullptr));
    // -2 marks an error, kept apart from the -1/0/1 ordering; an undecodable byte leaves 0x8000.
    EXPECT_EQ(-2, KLIBUnicodeUTF8StrCaseCmp("\xff", "a"));
    EXPECT_EQ(0x8000, KLIBErrGet());
}

TEST_F(UnicodeTest, CountsCodePoints) {
    struct Case {
        const char *text;
        int count;
    };
    // Counts code points, not bytes: "aé" is 3 bytes but 2 characters, and 𝄞 is 4 bytes but one.
    const Case cases[] = {{"", 0}, {"abc", 3}, {"aé", 2}, {"日本語", 3}, {"𝄞x", 2}};
    for (const Case &c : cases) EXPECT_EQ(c.count, KLIBUnicodeUTF8StrCountChar(c.text)) << c.text;
    EXPECT_EQ(3u, std::strlen("aé"));

    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBUnicodeUTF8StrCountChar(nullptr));
    EXPECT_EQ(0x0D00, KLIBErrGet());
    // 0x80 is a continuation byte with no lead byte before it.
    EXPECT_EQ(-1, KLIBUnicodeUTF8StrCountChar("a\x80"));
    EXPECT_EQ(0x8000, KLIBErrGet());
}

TEST_F(UnicodeTest, LocaleValidation) {
    const char *name = nullptr;
    // A return of 1 means the locale is supported; for supported and unsupported locales alike,
    // name is set to the locale in effect.
    EXPECT_EQ(1, KLIBUnicodeGetLocale(0, &name));
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("", name) << "the system runs with the root locale";

    for (const char *supported : {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                                  "zh__PINYIN", "zh_TW_STROKE"}) {
        kest::unicode::set_locale(supported);
        EXPECT_EQ(1, KLIBUnicodeGetLocale(1, &name)) << supported;
        EXPECT_STREQ(supported, name);
    }
    // Only the exact names listed pass; a bare language, another region, a trailing blank and "C"
    // are all refused with 0x2000.
    for (const char *unsupported : {"de", "en_GB", "de_DE ", "C"}) {
        kest::unicode::set_locale(unsupported);
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBUnicodeGetLocale(0, &name)) << unsupported;
        EXPECT_EQ(0x2000, KLIBErrGet());
        EXPECT_STREQ(unsupported, name);
    }
    // An operation under an unsupported locale fails rather than guess.
    KLIBErrSet(0);
    char out[8];
    EXPECT_EQ(-1, KLIBUnicodeUTF8StrUpper("a", out, sizeof out));
    EXPECT_EQ(0x2000, KLIBErrGet());

    // Once validated, a check without force is not repeated.
    kest::unicode::set_locale("");
    ASSERT_EQ(1, KLIBUnicodeGetLocale(0, &name));
    EXPECT_EQ(1, KLIBUnicodeGetLocale(0, nullptr));
}

TEST_F(UnicodeTest, CollatorIsOpenedOnceForTheProcess) {
    UCollator *first = KLIBUnicodeOpenCollator();
    ASSERT_NE(nullptr, first);
    // A second call returns the same pointer, and the test never closes it.
    EXPECT_EQ(first, KLIBUnicodeOpenCollator());
}

// ASCII names are upper-cased and compared without ICU: the results must be
// ICU's, character for character.
TEST_F(UnicodeTest, AsciiNamesGetIcusUpperCase) {
    // Each ASCII byte from 1 to 127 sits between 'a' and 'z'. The UTF-8 result must equal the low
    // bytes of the UTF-16 result, and comparing the text with its upper-case form must give 0.
    for (int c = 1; c < 0x80; ++c) {
        const std::string text = std::string("a") + static_cast<char>(c) + "z";
        char upper[8];
        ASSERT_EQ(3, KLIBUnicodeUTF8StrUpper(text.c_str(), upper, sizeof upper)) << c;
        // The UTF-16 operation always goes through ICU.
        UChar in[4] = {u'a', static_cast<UChar>(c), u'z', 0};
        auto *icu_upper = static_cast<UChar *>(std::malloc(8 * sizeof(UChar)));
        ASSERT_EQ(3, KLIBUnicodeUTF16StrUpper(in, &icu_upper, 8)) << c;
        const std::string expected{static_cast<char>(icu_upper[0]), static_cast<char>(icu_upper[1]),
                                   static_cast<char>(icu_upper[2])};
        std::free(icu_upper);
        EXPECT_EQ(expected, upper) << "character " << c;
        EXPECT_EQ(0, KLIBUnicodeUTF8StrCaseCmp(text.c_str(), upper)) << c;
    }
    // Different ASCII names are still ordered by the collation.
    EXPECT_EQ(-1, KLIBUnicodeUTF8StrCaseCmp("a_b", "ab"));
    EXPECT_EQ(1, KLIBUnicodeUTF8StrCaseCmp("b", "A-"));
}

#ifndef KEST_ICU_LINKED
// /proc/self/maps lists every file mapped into the process on Linux; any line naming libicu means
// ICU has been loaded.
bool icu_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libicu") != std::string::npos) return true;
    return false;
}
#endif

// A program that only handles ASCII names never loads ICU; the first text
// that needs it loads it.
TEST_F(UnicodeTest, IcuIsLoadedOnlyWhenATextNeedsIt) {
#ifdef KEST_ICU_LINKED
    GTEST_SKIP() << "ICU is linked into this build";
#else
    // Run alone (as ctest runs each test), the process starts without ICU.
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    // A test that ran earlier in the same process may already have loaded ICU, and that cannot be
    // undone, so the test skips rather than fails.
    if (run.successful_test_count() + run.failed_test_count() + run.skipped_test_count() > 0 && icu_mapped())
        GTEST_SKIP() << "an earlier test of this process loaded ICU";
    char upper[32];
    EXPECT_EQ(5, KLIBUnicodeUTF8StrUpper("admin", upper, sizeof upper));
    EXPECT_STREQ("ADMIN", upper);
    EXPECT_EQ(0, KLIBUnicodeUTF8StrCaseCmp("Guest", "GUEST"));
    EXPECT_EQ(3, KLIBUnicodeUTF8StrCountChar("abc"));
    // Upper casing, comparison and counting of ASCII texts must all leave ICU unmapped; the ß in
    // "straße" is the first text here that needs it.
    EXPECT_FALSE(icu_mapped());

    EXPECT_EQ(7, KLIBUnicodeUTF8StrUpper("straße", upper, sizeof upper));
    EXPECT_STREQ("STRASSE", upper);
    EXPECT_TRUE(icu_mapped());
#endif
}

}  // namespace
