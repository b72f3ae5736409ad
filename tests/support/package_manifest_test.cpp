// The package manifest's reader and the Ed25519 signatures over it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "sdk/support/package_manifest.hpp"

namespace pkg = kest::package;

namespace {

// Sixty-four lowercase hex digits, the form accepted in the SHA-256 field; the cases below refuse
// uppercase, 63 digits or a non-hex character.
const std::string kDigest(64, 'a');
// Each line is digest, one space, decimal size, one space, name, newline; the three lines cover a
// plain name, a zero size, and the largest 64-bit size with a name holding a space.
const std::string kGood = kDigest + " 1234 zImage\n" + std::string(64, '0') + " 0 VERSION\n" + kDigest +
                          " 18446744073709551615 RedBoot Config\n";

// Parses kGood, checks one field of each kind, then rebuilds the text with manifest_line, so
// parsing and writing must be exact inverses for these lines.
TEST(PackageManifestTest, ReadsEveryFieldAndNamesWithSpaces) {
    std::vector<pkg::ManifestEntry> entries;
    std::string error;
    ASSERT_TRUE(pkg::parse_manifest(kGood, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "zImage");
    EXPECT_EQ(entries[0].size, 1234u);
    EXPECT_EQ(entries[1].sha256, std::string(64, '0'));
    EXPECT_EQ(entries[2].name, "RedBoot Config");
    // 18446744073709551615 is UINT64_MAX, so the size field must take the full unsigned 64-bit
    // range without overflow.
    EXPECT_EQ(entries[2].size, UINT64_MAX);
    std::string again;
    for (const auto &entry : entries) again += pkg::manifest_line(entry);
    EXPECT_EQ(again, kGood);
}

// Each case pairs bad text with a fragment that the error message must contain; messages give the
// 1-based line number where one applies.
TEST(PackageManifestTest, RefusesBadInputSayingWhere) {
    struct Case {
        std::string text, error;
    };
    // A missing final newline is cut short, and a name over 255 bytes is refused whether or not
    // its line ends. An extra space before the size, a sign, a hex prefix, a leading zero or 2^64
    // is not a size. Names may not contain '/', '..' or control characters (tab and carriage
    // return included), be '.', or begin or end with a space. A repeated name is refused on its
    // second line.
    const Case cases[] = {
        {"", "no file listed"},
        {kDigest + " 1 zImage", "line 1: cut short"},
        {kDigest + " 1 zImage\n" + kDigest + " 1 ", "line 2: cut short"},
        {kDigest + " 1 " + std::string(300, 'x') + "\n", "line 1: longer than 255"},
        {kDigest + " 1 " + std::string(300, 'x'), "line 1: longer than 255"},
        {"\n", "line 1: missing fields"},
        {kDigest + "\n", "line 1: missing fields"},
        {kDigest + " 12\n", "line 1: missing fields"},
        {kDigest + " 12 \n", "line 1: no file name"},
        {kDigest + "  12 zImage\n", "line 1: not a size"},
        {kDigest.substr(1) + " 1 zImage\n", "not a SHA-256"},
        {std::string(64, 'A') + " 1 zImage\n", "not a SHA-256"},
        {std::string(63, 'a') + "g 1 zImage\n", "not a SHA-256"},
        {kDigest + " -1 zImage\n", "not a size"},
        {kDigest + " 0x10 zImage\n", "not a size"},
        {kDigest + " 012 zImage\n", "not a size"},
        {kDigest + " 18446744073709551616 zImage\n", "not a size"},
        {kDigest + " 1 ../etc/passwd\n", "\"/\""},
        {kDigest + " 1 /zImage\n", "\"/\""},
        {kDigest + " 1 ..\n", "\"..\""},
        {kDigest + " 1 zImage..\n", "\"..\""},
        {kDigest + " 1 .\n", "\".\""},
        {kDigest + " 1 zIm\tage\n", "control character"},
        {kDigest + " 1 zImage\r\n", "control character"},
        {kDigest + " 1  zImage\n", "begins or ends with a space"},
        {kDigest + " 1 zImage\n" + kDigest + " 2 zImage\n", "line 2: a second line for [zImage]"},
    };
    // Both the refusal and the message are checked, so a case that is refused for the wrong reason
    // still fails.
    for (const Case &c : cases) {
        std::vector<pkg::ManifestEntry> entries;
        std::string error;
        EXPECT_FALSE(pkg::parse_manifest(c.text, entries, error)) << "[" << c.text << "]";
        EXPECT_NE(error.find(c.error), std::string::npos) << "[" << c.text << "] gave: " << error;
    }
    std::string many;
    // Builds kManifestMaxEntries + 1 distinct names, one past the limit; the expected message
    // assumes that limit is 64.
    for (size_t i = 0; i <= pkg::kManifestMaxEntries; ++i) many += kDigest + " 1 file" + std::to_string(i) + "\n";
    std::vector<pkg::ManifestEntry> entries;
    std::string error;
    EXPECT_FALSE(pkg::parse_manifest(many, entries, error));
    EXPECT_NE(error.find("more than 64 files"), std::string::npos) << error;
}

// Random damage to a good manifest (bytes changed, inserted, removed, lines
// repeated, cut short): the reader must never accept a line that breaks
// the format's rules, whatever it is handed.
TEST(PackageManifestTest, RandomDamageNeverYieldsAnUnsoundEntry) {
    // A fixed seed makes every run apply the same damage, so a failing round can be reproduced.
    std::mt19937 random(27);
    // The damage bytes include valid hex, uppercase hex, the separators, forbidden control and
    // high bytes, and the letters of zImage, so names can change into other plausible names.
    const std::string alphabet = std::string("0123456789abcdefAF ./\n\t\r\x01\xff") + "zImage";
    int refused = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = kGood;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int change = 0; change < changes; ++change) {
            // The position may equal text.size() so that an insert can append; replace and erase
            // skip that position.
            size_t at = random() % (text.size() + 1);
            char byte = alphabet[random() % alphabet.size()];
            switch (random() % 5) {
            case 0: if (at < text.size()) text[at] = byte; break;
            case 1: text.insert(at, 1, byte); break;
            case 2: if (at < text.size()) text.erase(at, 1); break;
            // Appends a copy of the first line with its newline, which must trip the
            // duplicate-name check. With no newline, find gives npos, and npos + 1 wraps to 0, so
            // nothing is appended.
            case 3: text += text.substr(0, text.find('\n') + 1); break;
            // Truncating at a random point often leaves a last line without its newline.
            case 4: text.resize(at); break;
            }
        }
        std::vector<pkg::ManifestEntry> entries;
        std::string error;
        if (!pkg::parse_manifest(text, entries, error)) {
            ++refused;
            EXPECT_FALSE(error.empty());
            continue;
        }
        std::set<std::string> names;
        std::string rebuilt;
        for (const auto &entry : entries) {
            EXPECT_EQ(entry.sha256.size(), 64u);
            EXPECT_EQ(entry.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_FALSE(entry.name.empty());
            EXPECT_EQ(entry.name.find('/'), std::string::npos);
            EXPECT_EQ(entry.name.find(".."), std::string::npos);
            // set::insert returns false for a name already seen, so an accepted manifest that
            // repeats a name fails here.
            EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
            rebuilt += pkg::manifest_line(entry);
        }
        // What was accepted is exactly what the lines say, byte for byte.
        EXPECT_EQ(rebuilt, text);
    }
    // More than half of the 5000 rounds must be refused, so the damage really exercises the checks
    // rather than mostly producing valid text.
    EXPECT_GT(refused, 2500);
}

// A signature over kGood verifies only with its own public key, and fails once either the manifest
// or the signature changes.
TEST(PackageSignatureTest, SignatureHoldsOnlyForItsManifestAndKey) {
    pkg::PrivateKey key, other;
    pkg::PublicKey public_key, other_public;
    ASSERT_TRUE(pkg::generate_key(key, public_key));
    ASSERT_TRUE(pkg::generate_key(other, other_public));
    EXPECT_NE(public_key, other_public);
    EXPECT_EQ(pkg::public_key_of(key), public_key);

    pkg::Signature signature = pkg::sign(key, kGood);
    EXPECT_TRUE(pkg::verify(public_key, kGood, signature));
    EXPECT_FALSE(pkg::verify(other_public, kGood, signature));
    std::string changed = kGood;
    // Index 70 is the first letter of zImage (64 digest characters, a space, 1234, a space), so
    // the signed name becomes 2Image.
    changed[70] = '2';
    EXPECT_FALSE(pkg::verify(public_key, changed, signature));
    // Flipping the lowest bit of one signature byte is enough to fail verification.
    signature[10] ^= 1;
    EXPECT_FALSE(pkg::verify(public_key, kGood, signature));

    // The files' texts read back; one kind is never taken for another.
    pkg::PublicKey read_key;
    pkg::PrivateKey read_private;
    pkg::Signature read_signature;
    std::string error;
    // Each key and the signature round-trip through their text forms; text of another kind, or
    // with a trailing byte, is refused.
    ASSERT_TRUE(pkg::parse_public_key(pkg::public_key_text(public_key), read_key, error)) << error;
    EXPECT_EQ(read_key, public_key);
    ASSERT_TRUE(pkg::parse_private_key(pkg::private_key_text(key), read_private, error)) << error;
    EXPECT_EQ(read_private, key);
    ASSERT_TRUE(pkg::parse_signature(pkg::signature_text(signature), read_signature, error)) << error;
    EXPECT_EQ(read_signature, signature);
    EXPECT_FALSE(pkg::parse_public_key(pkg::private_key_text(key), read_key, error));
    EXPECT_FALSE(pkg::parse_signature(pkg::public_key_text(public_key), read_signature, error));
    EXPECT_FALSE(pkg::parse_public_key(pkg::public_key_text(public_key) + "x", read_key, error));

    // A fingerprint names the key without giving it away.
    std::string print = pkg::fingerprint(public_key);
    // rfind from position 0 matches only at the start, so the fingerprint is the SHA256: prefix
    // followed by exactly 16 characters.
    EXPECT_EQ(print.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(print.size(), 7u + 16u);
    EXPECT_EQ(pkg::public_key_text(public_key).find(print.substr(7)), std::string::npos);
}

// RFC 8032's first test vector: nettle's Ed25519 is the standard one, so
// keys made elsewhere sign for the appliance too.
TEST(PackageSignatureTest, MatchesTheStandardTestVector) {
    // from_hex must fill all 32 key bytes; signing the empty string must then give exactly the
    // expected 64 bytes, which holds because Ed25519 signing is deterministic.
    pkg::PrivateKey key;
    ASSERT_TRUE(pkg::from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", key.data(), 32));
    EXPECT_EQ(pkg::to_hex(pkg::public_key_of(key).data(), 32),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    pkg::Signature signature = pkg::sign(key, "");
    EXPECT_EQ(pkg::to_hex(signature.data(), 64),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
              "0595bbe24655141438e7a100b");
}

}  // namespace
