/*
 * Checks UPDTCopyDigest: it returns the copy's digest and byte count only when the copy and its
 * original hold the same bytes, and an empty string otherwise.
 */
#include "updater/flash/flash_journal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

class CopyDigestTest : public ApplianceTest {};

// Longer than one read of the comparison, with no two chunks alike.
std::string contents(size_t length) {
    std::string data(length, '\0');
    // The at/4093 term keeps 256*1024-byte stretches from repeating: at*7 alone repeats every 256
    // bytes, so byte 262144 would equal byte 0; here it becomes 64.
    for (size_t at = 0; at < length; ++at) data[at] = static_cast<char>((at * 7 + at / 4093) & 0xff);
    return data;
}

TEST_F(CopyDigestTest, CopyIsHashedOnlyWhenItMatchesTheOriginalByteForByte) {
    const std::string copy = own_dir() + "/copy", original = own_dir() + "/original";
    const std::string data = contents(3 * 256 * 1024 + 77);
    const std::string whole_chunks = contents(2 * 256 * 1024);
    std::string flipped = data;
    // Flips one bit five bytes into the second stretch, so the first stretch still matches.
    flipped[256 * 1024 + 5] ^= 0x10;
    struct Case {
        const char *what;
        std::string copy, original;
        bool matches;
    } cases[] = {
        {"identical", data, data, true},
        {"identical whole chunks", whole_chunks, whole_chunks, true},
        {"both empty", "", "", true},
        {"one byte differs", flipped, data, false},
        {"copy cut short", data.substr(0, data.size() - 1), data, false},
        {"copy longer", data + "x", data, false},
        {"original goes on past whole chunks", whole_chunks, whole_chunks + "x", false},
    };
    for (const Case &c : cases) {
        write_file(copy, c.copy);
        write_file(original, c.original);
        uint64_t bytes = 0, expected_bytes = 0;
        std::string digest = UPDTCopyDigest(copy.c_str(), original.c_str(), &bytes);
        // A match must give the same digest UPDTFileDigest gives for the copy, 64 characters long,
        // with bytes set to the copy's length.
        if (c.matches) {
            EXPECT_EQ(UPDTFileDigest(copy.c_str(), 0, &expected_bytes), digest) << c.what;
            EXPECT_EQ(64u, digest.size()) << c.what;
            EXPECT_EQ(c.copy.size(), bytes) << c.what;
        } else {
            EXPECT_EQ("", digest) << c.what;
        }
    }
    uint64_t bytes = 0;
    write_file(copy, "abc");
    write_file(original, "abc");
    // Pins a three-byte file to a fixed digest, so a change in the hash or its hex encoding fails
    // here.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              UPDTCopyDigest(copy.c_str(), original.c_str(), &bytes));
    // A missing original or a missing copy yields an empty digest.
    EXPECT_EQ("", UPDTCopyDigest(copy.c_str(), (own_dir() + "/missing").c_str(), &bytes));
    EXPECT_EQ("", UPDTCopyDigest((own_dir() + "/missing").c_str(), original.c_str(), &bytes));
}

}  // namespace
