/*
 * Checks the appliance's password helpers: the LM and NT hashes of SMB passwords, the byte
 * scrambler, and the Base64 stored form built on the scrambler. Each test runs in an ApplianceTest
 * fixture that writes a code page and the scrambler's factory settings to the config files these
 * functions read. Several tests rewrite those files partway through, which shows that each call
 * reads the setting again. Failures return -1 and are checked through KLIBErrGet and the captured
 * log, and the tests check that the log never holds the password being processed.
 */
#include <kest/error.h>
#include <kest/password.h>
#include <kest/str.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

// Before each test it writes the enu code page and the factory scrambler settings; tests that need
// other settings overwrite these same files.
class PasswordTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        // Without a codepage key the LM hash fails with ERR_KLIB_NOT_FOUND, so every LM test
        // depends on this line.
        write_file("/etc/kestinfo.conf", "codepage=\"enu\"\n");
        write_file("/etc.defaults/kestinfo.conf", kest::testing::kScramblerFactorySettings);
    }
};

// Uppercase two-digit hex, the form of the published hashes; digits holds two digits plus the NUL
// that snprintf writes.
std::string hex(const unsigned char *bytes, int n) {
    std::string text;
    char digits[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Returning "<failed>" instead of hex makes a failing call show up as a readable mismatch in
// EXPECT_EQ.
std::string lm_hash(const char *password) {
    unsigned char hash[KEST_SMB_HASH_SIZE];
    if (KLIBEncodingSmbLMHash(password, hash, sizeof hash) != 0) return "<failed>";
    return hex(hash, sizeof hash);
}

std::string nt_hash(const char *password) {
    unsigned char hash[KEST_SMB_HASH_SIZE];
    if (KLIBEncodingSmbMD4Hash(password, hash, sizeof hash) != 0) return "<failed>";
    return hex(hash, sizeof hash);
}

TEST_F(PasswordTest, LmHashOfPublishedPasswords) {
    EXPECT_EQ("AAD3B435B51404EEAAD3B435B51404EE", lm_hash(""));
    EXPECT_EQ("E5991052A854EFB93B16FA52F622F879", lm_hash("password"));
    EXPECT_EQ("FFC7339E04A6AD9FBB5BFF571E9DA521", lm_hash("SecREt01"));
}

TEST_F(PasswordTest, LmHashIgnoresCaseAndUsesFourteenBytes) {
    EXPECT_EQ(lm_hash("password"), lm_hash("PaSsWoRd"));
    // Only the first 14 bytes count: 14 and 20 letters agree after upper-casing, while 13 and 14
    // letters differ.
    EXPECT_EQ(lm_hash("abcdefghijklmn"), lm_hash("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_NE(lm_hash("abcdefghijklm"), lm_hash("abcdefghijklmn"));
    // "é" upper-cases to "É", one byte in Windows 1252.
    EXPECT_EQ(lm_hash("\xC3\xA9t\xC3\xA9"), lm_hash("\xC3\x89T\xC3\x89"));
    EXPECT_EQ(lm_hash("\xC3\xA9t\xC3\xA9" "abcdefghijk"), lm_hash("\xC3\x89T\xC3\x89" "ABCDEFGHIJK"));
    // The two accented letters are one code-page byte each, so 3 + 11 = 14 bytes and an eleventh
    // letter still changes the hash. Were they counted as UTF-8, 5 + 10 would already pass 14 and
    // both hashes would be equal.
    EXPECT_NE(lm_hash("\xC3\xA9t\xC3\xA9" "abcdefghij"), lm_hash("\xC3\xA9t\xC3\xA9" "abcdefghijk"))
        << "three characters of two UTF-8 bytes count one byte each";
}

TEST_F(PasswordTest, LmHashConvertsToTheConfiguredCodePage) {
    const std::string western = lm_hash("\xC3\xA9t\xC3\xA9");
    write_file("/etc/kestinfo.conf", "codepage=\"ger\"\n");
    EXPECT_EQ(western, lm_hash("\xC3\xA9t\xC3\xA9")) << "German clients use Windows 1252 too";
    // Under utf8 the accented letters keep their two-byte form, so the hashed bytes and the hash
    // differ.
    write_file("/etc/kestinfo.conf", "codepage=\"utf8\"\n");
    EXPECT_NE(western, lm_hash("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ("E5991052A854EFB93B16FA52F622F879", lm_hash("password")) << "ASCII is the same in every code page";

    // Replaces the file with one that has no codepage key, leaving the LM hash no code page to
    // convert to.
    write_file("/etc/kestinfo.conf", "language=\"enu\"\n");
    unsigned char hash[KEST_SMB_HASH_SIZE];
    EXPECT_EQ(-1, KLIBEncodingSmbLMHash("password", hash, sizeof hash));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet()) << "no configured code page";
}

TEST_F(PasswordTest, HashesRefuseBadArguments) {
    unsigned char hash[KEST_SMB_HASH_SIZE];
    // Both hash functions share one signature, so a single loop checks a null password, a null
    // output, then an output one byte short of KEST_SMB_HASH_SIZE.
    for (auto *function : {KLIBEncodingSmbLMHash, KLIBEncodingSmbMD4Hash}) {
        EXPECT_EQ(-1, function(nullptr, hash, sizeof hash));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_EQ(-1, function("a", nullptr, sizeof hash));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        EXPECT_EQ(-1, function("a", hash, sizeof hash - 1));
        EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    }
    const std::string long_password(128, 'a');
    // Only the LM hash refuses this length; the NT hash cuts long input instead, as the next tests
    // show.
    EXPECT_EQ(-1, KLIBEncodingSmbLMHash(long_password.c_str(), hash, sizeof hash));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet()) << "the upper-cased form does not fit";
}

TEST_F(PasswordTest, NtHashOfPublishedPasswords) {
    EXPECT_EQ("31D6CFE0D16AE931B73C59D7E0C089C0", nt_hash(""));
    EXPECT_EQ("88710D362516B0F75D6E48043025A8D9", nt_hash("password"));
    EXPECT_EQ("CDEA34B7CC38BF79255D7BB7D8F5EF3A", nt_hash("SecREt01"));
    EXPECT_NE(nt_hash("password"), nt_hash("Password")) << "the NT hash keeps case";
}

TEST_F(PasswordTest, NtHashTakesAtMost127CodeUnits) {
    const std::string a127(127, 'a');
    // Input past 127 UTF-16 code units is ignored: 127 a's hash the same with bcd added, while 126
    // a's differ.
    EXPECT_EQ(nt_hash(a127.c_str()), nt_hash((a127 + "bcd").c_str()));
    EXPECT_NE(nt_hash(a127.c_str()), nt_hash(a127.substr(1).c_str()));
    // A three-byte character is one code unit.
    const std::string e126 = std::string(126, 'a') + "\xE2\x82\xAC";
    EXPECT_EQ(nt_hash(e126.c_str()), nt_hash((e126 + "\xF0\x9F\x98\x80").c_str()))
        << "what lies beyond the cut is not read";
}

TEST_F(PasswordTest, NtHashRefusesFourByteCharactersWithoutLoggingThePassword) {
    // Each secret is six valid characters followed by a four-byte character or a malformed UTF-8
    // sequence, so the error names position 6 and never the text.
    const char *secrets[] = {"s3cret\xF0\x9F\x98\x80", "s3cret\xC3", "s3cret\xC0\xAF", "s3cret\xED\xA0\x80",
                             "s3cret\x80"};
    for (const char *secret : secrets) {
        // Clearing the capture first makes each check see only this call's log.
        kest::log::clear_captured();
        unsigned char hash[KEST_SMB_HASH_SIZE];
        EXPECT_EQ(-1, KLIBEncodingSmbMD4Hash(secret, hash, sizeof hash));
        EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
        EXPECT_TRUE(kest::log::captured_contains("Bad UTF-8 character after [6]-th character"));
        EXPECT_TRUE(kest::log::captured_contains("smb_md4_hash.cpp:"));
        EXPECT_FALSE(kest::log::captured_contains("s3cret"));
    }
}

// Scrambles `text` (its strlen bytes) into a string of the same length.
std::string scramble(const std::string &text) {
    // One spare byte lets the function write a terminating NUL, which is checked and then dropped.
    std::string out(text.size() + 1, 'x');
    if (KESTStrCryptBytes(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size())) != 0)
        return "<failed>";
    EXPECT_EQ('\0', out.back());
    out.pop_back();
    return out;
}

TEST_F(PasswordTest, ScramblingTwiceGivesTheInputBack) {
    // Scrambling is its own inverse and keeps the length; a non-empty text must actually change.
    for (const std::string text : {"password", "", "x", "P@ss w0rd with spaces and more than enough length"}) {
        const std::string scrambled = scramble(text);
        EXPECT_EQ(text.size(), scrambled.size());
        if (!text.empty()) {
            EXPECT_NE(text, scrambled);
        }
        EXPECT_EQ(text, scramble(scrambled));
    }
    // The machine's second rotor turns after 256 bytes.
    std::string long_text;
    // 700 printable characters cycling through 90 values, long enough to pass the 256-byte turn
    // twice.
    for (int i = 0; i < 700; ++i) long_text += static_cast<char>('!' + i % 90);
    EXPECT_EQ(long_text, scramble(scramble(long_text)));
    const std::string same(512, 'a');
    // 512 identical bytes: if output depended only on position modulo 256, the two halves would
    // match.
    EXPECT_NE(scramble(same).substr(0, 256), scramble(same).substr(256)) << "the second rotor moved";

    char out[16];
    // Filling with x first means any byte past the text that is left unwritten would fail the
    // check below.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(0, KESTStrCrypt("abc", out, sizeof out));
    for (size_t i = 3; i < sizeof out; ++i) EXPECT_EQ('\0', out[i]) << "the rest of the buffer is cleared";
}

TEST_F(PasswordTest, ScramblerRefusesAShortOutput) {
    char out[8];
    // An 8-byte text needs 9 bytes with its NUL, so size 8 fails and a 7-character text fits; the
    // log names the function but not the text.
    EXPECT_EQ(-1, KESTStrCrypt("abcdefgh", out, 8));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("KESTStrCrypt"));
    EXPECT_TRUE(kest::log::captured_contains("iLen is not enough!!"));
    EXPECT_FALSE(kest::log::captured_contains("abcdefgh"));
    EXPECT_EQ(0, KESTStrCrypt("abcdefg", out, 8));

    EXPECT_EQ(-1, KESTStrCrypt(nullptr, out, 8));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTStrCrypt("a", nullptr, 8));
    EXPECT_TRUE(kest::log::captured_contains("wrong parameters"));
}

TEST_F(PasswordTest, ScramblerNeedsItsFactorySetUp) {
    char out[16];
    const std::string factory = kest::testing::kScramblerFactorySettings;
    // Refused set-ups are: none at all, the factory text from strcrypt_salt onward, a negative
    // seed, a seed with a trailing non-digit, and one written by hand.
    for (const std::string &settings : {std::string(""), factory.substr(factory.find("strcrypt_salt")),
                                       factory.substr(0, factory.find("strcrypt_seed")) + "strcrypt_seed=\"-1\"\n",
                                       factory.substr(0, factory.find("strcrypt_seed")) + "strcrypt_seed=\"7x\"\n",
                                       std::string("strcrypt_key=\"kEst0R0tr\"\nstrcrypt_salt=\"k\"\nstrcrypt_seed=\"7919\"\n")}) {
        write_file("/etc.defaults/kestinfo.conf", settings);
        EXPECT_EQ(-1, KESTStrCrypt("password", out, sizeof out)) << settings;
        EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    }
    // The message names the file that is read; it is checked once after all the cases.
    EXPECT_TRUE(kest::log::captured_contains("no scrambler set-up in /etc.defaults/kestinfo.conf"));

    write_file("/etc.defaults/kestinfo.conf", factory);
    char stock[16];
    ASSERT_EQ(0, KESTStrCrypt("password", stock, sizeof stock));
    // Keeps the factory text written before strcrypt_seed and puts a seed of 7920 in its place;
    // the first 8 output bytes must then differ.
    write_file("/etc.defaults/kestinfo.conf", factory.substr(0, factory.find("strcrypt_seed")) + "strcrypt_seed=\"7920\"\n");
    ASSERT_EQ(0, KESTStrCrypt("password", out, sizeof out));
    EXPECT_NE(0, std::memcmp(stock, out, 8)) << "the seed is read from the setting";
}

TEST_F(PasswordTest, StoredFormKeepsTheScramblersSetUp) {
    // Every program that reads stored passwords shares this set-up: a change
    // of key, salt or seed must show here.
    char text[64];
    // The encoding covers the scrambled bytes plus a zero byte, so 8 password bytes become 9 bytes
    // and 12 Base64 characters.
    ASSERT_GT(KESTStrCryptEncode("password", text, sizeof text), 0);
    const std::string scrambled = scramble("password");
    EXPECT_STREQ(SzBase64EncodeOneLine((scrambled + '\0').data(), static_cast<int>(scrambled.size()) + 1), text);
    EXPECT_STREQ("fYnW18h1r1YA", text);
}

TEST_F(PasswordTest, StoredFormKeepsScrambledZeroBytes) {
    // A password whose scrambled form has a zero byte at the start of a
    // Base64 group, where SzBase64EncodeOneLine would stop.
    std::string password;
    // Prefixes of 0, 3, 6 up to 87 a's put the tested byte at a multiple of 3, the start of a
    // Base64 group, and each printable character is tried there until one scrambles to zero.
    for (size_t position = 0; position < 90 && password.empty(); position += 3) {
        for (char c = '!'; c <= '~'; ++c) {
            std::string candidate = std::string(position, 'a') + c + "tail";
            if (scramble(candidate)[position] == '\0') {
                password = candidate;
                break;
            }
        }
    }
    ASSERT_FALSE(password.empty()) << "no printable password scrambles to a zero byte";
    const std::string scrambled = scramble(password);

    // Like the stored form, this encodes the trailing zero too; the one-line encoder stops at the
    // inner zero byte, so decoding gives back fewer bytes than were scrambled.
    const char *lossy = SzBase64EncodeOneLine(scrambled.data(), static_cast<int>(scrambled.size()) + 1);
    char decoded[128];
    int decoded_size = sizeof decoded;
    Base64Decode(lossy, static_cast<int>(std::strlen(lossy)), decoded, &decoded_size);
    EXPECT_LT(decoded_size, static_cast<int>(scrambled.size())) << "the one-line encoder loses bytes here";

    char text[256];
    // KESTStrCryptEncode keeps every byte, including the zero, and returns the text's length;
    // decoding returns the password's length and restores it exactly.
    int length = KESTStrCryptEncode(password.c_str(), text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), length);
    char back[128];
    // Filling with x means a missing terminating NUL would make the string comparison fail.
    std::memset(back, 'x', sizeof back);
    EXPECT_EQ(static_cast<int>(password.size()), KESTStrCryptDecode(text, back, sizeof back));
    EXPECT_EQ(password, std::string(back));
}

TEST_F(PasswordTest, StoredFormRefusesBadInput) {
    char text[16];
    // Twelve Base64 characters need 13 bytes with their NUL, so 12 is refused and 13 returns 12.
    EXPECT_EQ(-1, KESTStrCryptEncode("password", text, 12)) << "12 characters and the NUL";
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(12, KESTStrCryptEncode("password", text, 13));

    char back[16];
    // Decoding needs the 8 password bytes plus a NUL: size 8 fails and size 9 fits.
    EXPECT_EQ(-1, KESTStrCryptDecode(text, back, 8));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(8, KESTStrCryptDecode(text, back, 9));
    EXPECT_STREQ("password", back);
    EXPECT_EQ(-1, KESTStrCryptDecode("not base64!", back, sizeof back));
    EXPECT_EQ(ERR_KLIB_MALFORMED, KLIBErrGet());
    // Empty text decodes to an empty string of length 0 rather than to an error.
    EXPECT_EQ(0, KESTStrCryptDecode("", back, sizeof back));
    EXPECT_STREQ("", back);
    EXPECT_EQ(-1, KESTStrCryptEncode(nullptr, text, sizeof text));
    EXPECT_EQ(-1, KESTStrCryptDecode(nullptr, back, sizeof back));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
