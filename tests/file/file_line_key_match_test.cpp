/*
 * Checks KLIBFileLineKeyMatch, which tells whether a line's key part equals a key, and
 * KLIBFileKeyValueIs, which compares a key's value in a file with a text, ignoring ASCII case. The
 * key part is what comes before the first equals sign after any leading ones, with blanks and one
 * pair of quotes removed. Lines whose first character is "#" or ";" never match.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

class FileLineKeyMatchTest : public ApplianceTest {};

struct MatchCase {
    const char *line;
    const char *key;
    int expected;
};

TEST_F(FileLineKeyMatchTest, LinesCarryingTheKey) {
    // In "\"key=1\"" the quotes enclose the equals sign, so the key part is not "key". "===" has
    // no key part, and an empty key never matches.
    const MatchCase cases[] = {
        {"key=1\n", "key", 1},        {"key = 1\n", "key", 1},  {"\"key\"=1\n", "key", 1},
        {"key\n", "key", 1},          {"\t key \r\n", "key", 1}, {"==key=1", "key", 1},
        {" #k=1\n", "#k", 1},         {"#key=1\n", "key", 0},   {";key=1\n", "key", 0},
        {"#key=1\n", "#key", 0},      {"Key=1\n", "key", 0},    {"keys=1\n", "key", 0},
        {"=\n", "", 0},               {"\n", "", 0},            {"===", "key", 0},
        {"\"key=1\"\n", "key", 0},
    };
    for (const MatchCase &c : cases) {
        // The line is copied into a string because the call writes into it.
        std::string line = c.line;
        EXPECT_EQ(c.expected, KLIBFileLineKeyMatch(line.data(), c.key)) << '[' << c.line << "] key [" << c.key << ']';
    }
}

TEST_F(FileLineKeyMatchTest, CutsLineAtEndOfKeyPart) {
    // The call puts a NUL where the key part ends, at offset 6, the first equals sign after the
    // leading ones. The buffer then reads "==key " and the rest starts at offset 7.
    char line[] = "==key = v=w\n";
    EXPECT_EQ(1, KLIBFileLineKeyMatch(line, "key"));
    EXPECT_STREQ("==key ", line);
    EXPECT_STREQ(" v=w\n", line + 7);
}

TEST_F(FileLineKeyMatchTest, NullArguments) {
    char line[] = "k=1";
    // Null arguments give 0, the same as no match, and set ERR_KLIB_BAD_PARAMETER.
    EXPECT_EQ(0, KLIBFileLineKeyMatch(nullptr, "k"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(0, KLIBFileLineKeyMatch(line, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

class FileKeyValueIsTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/kestinfo.conf"; }
};

TEST_F(FileKeyValueIsTest, ComparesIgnoringAsciiCase) {
    // A 511-character value compares, but a 512-character one does not, even when equal. An absent
    // key counts as the empty value. A missing file or a null argument gives 0.
    write_file(path(), "lang=\"JPN\"\nlong=\"" + std::string(511, 'a') + "\"\ntoolong=\"" + std::string(512, 'a') +
                           "\"\nutf=\"\xC3\xA9\"\n");
    const std::string file = path();
    const char *p = file.c_str();
    EXPECT_EQ(1, KLIBFileKeyValueIs(p, "lang", "jpn"));
    EXPECT_EQ(1, KLIBFileKeyValueIs(p, "lang", "JPN"));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "lang", "jp"));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "lang", "jpnx"));
    EXPECT_EQ(1, KLIBFileKeyValueIs(p, "long", std::string(511, 'A').c_str()));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "toolong", std::string(512, 'a').c_str()));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "utf", "\xC3\x89")) << "only ASCII letters fold";
    EXPECT_EQ(1, KLIBFileKeyValueIs(p, "absent", ""));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "absent", "x"));
    EXPECT_EQ(0, KLIBFileKeyValueIs((own_dir() + "/missing").c_str(), "lang", ""));
    EXPECT_EQ(0, KLIBFileKeyValueIs(nullptr, "lang", "jpn"));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, nullptr, "jpn"));
    EXPECT_EQ(0, KLIBFileKeyValueIs(p, "lang", nullptr));
}

}  // namespace
