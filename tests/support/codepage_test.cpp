/*
 * Tests the code page layer. It covers mapping a language code and a client kind (1 to 4) to an
 * index into the converter table, and reading the configured code page from kestinfo.conf. It also
 * covers opening each converter of the table and converting UTF-8 text with
 * KLIBUnicodeStrUTF8ToCP. Conversions are compared with glibc's iconv for the same character sets.
 * The output convention is pinned down: the full length is returned, the output is left empty when
 * it does not fit, and size 0 only queries the length.
 */
#include <iconv.h>

#include <kest/codepage.h>
#include <kest/error.h>
#include <kest/password.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

class CodePageTest : public ApplianceTest {};

// What glibc's iconv makes of a UTF-8 text in the code page `charset`.
std::string iconv_convert(const char *charset, const std::string &text) {
    // Converts in a single iconv call into room of four times the input plus four. When no
    // converter exists or the conversion fails, it returns a marker text instead.
    iconv_t cd = ::iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv converter>";
    std::string out(text.size() * 4 + 4, '\0');
    char *in_ptr = const_cast<char *>(text.data());
    size_t in_left = text.size();
    char *out_ptr = out.data();
    size_t out_left = out.size();
    size_t result = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    ::iconv_close(cd);
    if (result == static_cast<size_t>(-1)) return "<iconv failed>";
    out.resize(out.size() - out_left);
    return out;
}

std::string to_code_page(int index, const char *text) {
    char out[256];
    int length = KLIBUnicodeStrUTF8ToCP(index, text, out, sizeof out);
    // A negative result, or one that reaches the 256-byte buffer size, means no whole text was
    // written.
    if (length < 0 || length >= static_cast<int>(sizeof out)) return "<failed>";
    return std::string(out, static_cast<size_t>(length));
}

TEST_F(CodePageTest, LanguageCodesSelectTheirColumnByKind) {
    struct Case {
        const char *code;
        int kind;
        int index;
    };
    // In these cases kind 3 is kind 1 plus 16 (enu 15 to 31, jpn 9 to 25, trk 17 to 33), codes
    // match in any case, and utf8 gives 0 for every kind.
    const Case cases[] = {
        {"enu", 1, 15}, {"enu", 2, 2},  {"enu", 3, 31}, {"enu", 4, 15}, {"ENU", 1, 15}, {"Jpn", 1, 9},
        {"jpn", 2, 9},  {"jpn", 3, 25}, {"rus", 2, 8},  {"rus", 3, 30}, {"plk", 1, 13}, {"hun", 2, 5},
        {"trk", 1, 17}, {"trk", 3, 33}, {"ger", 2, 4},  {"cht", 3, 28}, {"utf8", 1, 0}, {"utf8", 2, 0},
        // UTF-8 stays UTF-8 for Macintosh clients; 0 + 16 would be Windows Greek.
        {"utf8", 3, 0}, {"UTF8", 4, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.index, KLIBUnicodeCodepageValueParse(c.kind, c.code)) << c.code << " kind " << c.kind;

    // Cleared so the test can tell that an unknown code leaves the error code alone.
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBUnicodeCodepageValueParse(1, "xyz"));
    EXPECT_EQ(-1, KLIBUnicodeCodepageValueParse(1, ""));
    EXPECT_EQ(0, KLIBErrGet()) << "an unknown language code sets no code";

    // Kinds outside 1 to 4 are bad parameters, and the refusal logs the kind it got.
    for (int kind : {0, 5}) {
        EXPECT_EQ(-1, KLIBUnicodeCodepageValueParse(kind, "enu"));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
    EXPECT_TRUE(kest::log::captured_contains("Bad parameter (5)."));
    EXPECT_EQ(-1, KLIBUnicodeCodepageValueParse(1, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(CodePageTest, ConfiguredCodePageComesFromKestinfo) {
    write_file("/etc/kestinfo.conf", "language=\"enu\"\ncodepage=\"enu\"\ncodepage_mediaservice=\"jpn\"\n");
    int index = -1;
    EXPECT_EQ(0, KESTCodePageGet(1, &index));
    EXPECT_EQ(15, index);
    EXPECT_EQ(0, KESTCodePageGet(2, &index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(0, KESTCodePageGet(3, &index));
    EXPECT_EQ(31, index);
    EXPECT_EQ(0, KESTCodePageGet(4, &index)) << "the media service has a key of its own";
    EXPECT_EQ(9, index);

    EXPECT_EQ(-1, KESTCodePageGet(1, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // With no codepage_mediaservice key, kind 4 fails as not found.
    write_file("/etc/kestinfo.conf", "codepage=\"klingon\"\n");
    index = 77;
    EXPECT_EQ(-1, KESTCodePageGet(1, &index)) << "longer than a language code";
    EXPECT_EQ(-1, KESTCodePageGet(4, &index));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet()) << "no media service key";
    write_file("/etc/kestinfo.conf", "codepage=\"xyz\"\n");
    KLIBErrSet(ERR_KLIB_NOT_FOUND);
    EXPECT_EQ(-1, KESTCodePageGet(1, &index));
    EXPECT_EQ(77, index) << "nothing stored on failure";
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet()) << "an unknown code is the reason, not an earlier failure";
}

// An appliance that was never updated past the language codes keeps the
// code page's number: it reads as the language code the update makes of it.
TEST_F(CodePageTest, CodePageNumberOfOlderBuildsReadsAsItsLanguage) {
    struct Case {
        const char *value;
        int windows, dos;
    };
    // A numeric value reads as a language code: 850 and 437 give enu's 15 and 2, 932 gives jpn's 9
    // and 9, and 866 gives DOS index 8 like rus.
    const Case cases[] = {{"850", 15, 2}, {"437", 15, 2}, {"932", 9, 9}, {"866", 14, 8}, {"852", 13, 5},
                          {"1254", 17, 6}, {"936", 10, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        write_file("/etc/kestinfo.conf", std::string("codepage=\"") + c.value + "\"\n");
        int index = -1;
        EXPECT_EQ(0, KESTCodePageGet(KEST_CODEPAGE_WINDOWS, &index));
        EXPECT_EQ(c.windows, index);
        EXPECT_EQ(0, KESTCodePageGet(KEST_CODEPAGE_DOS, &index));
        EXPECT_EQ(c.dos, index);
    }
    // A password hash needs the code page: the one of a fresh build-700
    // appliance must do.
    write_file("/etc/kestinfo.conf", "codepage=\"850\"\n");
    unsigned char hash[16];
    // An LM hash must succeed with the numeric value 850 in place of a language code.
    EXPECT_EQ(0, KLIBEncodingSmbLMHash("secret", hash, sizeof hash)) << std::hex << KLIBErrGet();
}

TEST_F(CodePageTest, EveryConverterOfTheTableOpensAndIsKept) {
    // Every index from 0 to KEST_CODEPAGE_INDEX_MAX opens a converter, and a second open returns
    // the same pointer, so converters are kept once opened.
    for (int index = 0; index <= KEST_CODEPAGE_INDEX_MAX; ++index) {
        UConverter *converter = KLIBUnicodeOpenConvertor(index);
        EXPECT_NE(nullptr, converter) << "index " << index;
        EXPECT_EQ(converter, KLIBUnicodeOpenConvertor(index)) << "index " << index;
    }
    // 34 and -1 lie outside the table.
    for (int index : {34, -1}) {
        KLIBErrSet(0);
        EXPECT_EQ(nullptr, KLIBUnicodeOpenConvertor(index));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
}

TEST_F(CodePageTest, ConversionsMatchIconv) {
    struct Case {
        int index;
        const char *charset;
        const char *text;
    };
    const Case cases[] = {
        {15, "CP1252", "Grüße, Ørsted & Cie: 5 €"},
        {13, "CP1250", "Zażółć gęślą jaźń"},
        {14, "CP1251", "Привет, мир"},
        {16, "CP1253", "Καλημέρα"},
        {17, "CP1254", "Şişli, İstanbul"},
        {2, "CP437", "Crème brûlée ½ Äß"},
        {4, "CP850", "Ça coûte où?"},
        {8, "CP866", "Привет"},
        {9, "CP932", "日本語のテキスト、カタカナ"},
        {10, "CP936", "简体中文测试"},
        {11, "CP949", "한국어 텍스트"},
        {12, "CP950", "繁體中文測試"},
        {24, "MAC-CYRILLIC", "Привет"},
    };
    // A static program finds the C library's converters only where they are
    // installed for its own architecture: not so for a cross build under qemu.
    iconv_t probe = ::iconv_open("CP1252", "UTF-8");
    if (probe == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "this C library has no iconv converters to compare with";
    ::iconv_close(probe);
    for (const Case &c : cases) {
        std::string expected = iconv_convert(c.charset, c.text);
        EXPECT_EQ(expected, to_code_page(c.index, c.text)) << c.charset << ": " << c.text;
        // The expected text must differ from the UTF-8 input, so a converter that merely copied
        // the text would fail.
        EXPECT_NE(std::string(c.text), expected) << "a text that shows the code page";
    }
}

TEST_F(CodePageTest, ConversionFollowsTheOutputConvention) {
    const char *text = "Ünïcödé";
    char out[32];
    // Index 0 returns the UTF-8 byte length: 11 here, since each of the 4 accented letters takes
    // two bytes.
    EXPECT_EQ(static_cast<int>(std::strlen(text)), KLIBUnicodeStrUTF8ToCP(0, text, out, sizeof out));
    EXPECT_STREQ(text, out) << "index 0 copies the UTF-8 text";

    EXPECT_EQ(7, KLIBUnicodeStrUTF8ToCP(15, text, nullptr, 0)) << "size 0 only asks the length";
    std::memset(out, 'x', sizeof out);
    // 7 single-byte characters need 8 bytes with the terminator. Given 7, the call returns the
    // full length but leaves out empty.
    EXPECT_EQ(7, KLIBUnicodeStrUTF8ToCP(15, text, out, 7)) << "the full length, although it did not fit";
    EXPECT_STREQ("", out);
    std::memset(out, 'x', sizeof out);
    // Index 0 follows the same rule: 5 bytes are too few, so the byte length comes back with empty
    // output.
    EXPECT_EQ(static_cast<int>(std::strlen(text)), KLIBUnicodeStrUTF8ToCP(0, text, out, 5));
    EXPECT_STREQ("", out);
    EXPECT_EQ(7, KLIBUnicodeStrUTF8ToCP(15, text, out, 8));
    EXPECT_STREQ("\xDCn\xEF" "c\xF6" "d\xE9", out);

    // A character with no form in this code page becomes one substitute byte.
    EXPECT_EQ(1, KLIBUnicodeStrUTF8ToCP(15, "日", out, sizeof out)) << "substituted, not refused";
    EXPECT_EQ(0, KLIBUnicodeStrUTF8ToCP(9, "", out, sizeof out));
    EXPECT_STREQ("", out);
    // 2 bytes of mark plus 2 for A make 4.
    EXPECT_EQ(4, KLIBUnicodeStrUTF8ToCP(1, "A", out, sizeof out)) << "UTF-16 with its byte-order mark";

    struct Bad {
        int index;
        const char *text;
        char *out;
        int size;
        int code;
    };
    // A null text, a null output with nonzero size, a negative size and index 34 are bad
    // parameters. The malformed UTF-8 of \xC3 followed by '(' fails as a system error.
    const Bad bad[] = {
        {15, nullptr, out, 8, ERR_KLIB_BAD_PARAMETER}, {15, "a", out, -1, ERR_KLIB_BAD_PARAMETER},
        {15, "a", nullptr, 8, ERR_KLIB_BAD_PARAMETER}, {34, "a", out, 8, ERR_KLIB_BAD_PARAMETER},
        {15, "\xC3(", out, 8, ERR_KLIB_SYSTEM},
    };
    for (const Bad &b : bad) {
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBUnicodeStrUTF8ToCP(b.index, b.text, b.out, b.size));
        EXPECT_EQ(b.code, KLIBErrGet());
    }
}

}  // namespace
