/*
 * Checks KLIBFileLineMatch, which tests one line against a key under the OP_FIND_* flags. The
 * match is a substring by default, a prefix, or a suffix before the newline, and can compare
 * upper-cased texts. Lines whose first character is "#" or ";" never match. One table covers the
 * rules; bad parameters give 0 and set ERR_KLIB_BAD_PARAMETER.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class FileLineMatchTest : public ApplianceTest {};

struct MatchCase {
    const char *line;
    const char *key;
    int flags;
    int expected;
};

TEST_F(FileLineMatchTest, FlagRules) {
    // Without flags the newline is part of the text, so "c\n" matches as a substring. As a suffix
    // it does not match, because the suffix is compared before the newline. When both prefix and
    // suffix are set, only the prefix counts. A blank before "#" makes the line an ordinary one.
    const MatchCase cases[] = {
        // substring, the newline included
        {"pid file = /var/run/rsyncd.pid\nlock file = x\n", "lock file =", 0, 1},
        {"abc\n", "c\n", 0, 1},
        {"abc\n", "", 0, 1},
        {"abc\n", "abd", 0, 0},
        {"abc\n", "ABC", 0, 0},
        // prefix
        {"auth users = a,b\n", "auth users =", OP_FIND_PREFIX, 1},
        {"  auth users = a,b\n", "auth users =", OP_FIND_PREFIX, 0},
        {"\n", "\n", OP_FIND_PREFIX, 1},
        {"ab", "abc", OP_FIND_PREFIX, 0},
        // suffix, before the newline or at the end of an unterminated line
        {"0 3 * * * /usr/kest/bin/backup\n", "/backup", OP_FIND_SUFFIX, 1},
        {"0 3 * * * /usr/kest/bin/backup", "/backup", OP_FIND_SUFFIX, 1},
        {"backup \n", "backup", OP_FIND_SUFFIX, 0},
        {"abc\n", "c\n", OP_FIND_SUFFIX, 0},
        {"c\n", "abc", OP_FIND_SUFFIX, 0},
        // prefix wins over suffix
        {"abc\n", "a", OP_FIND_PREFIX | OP_FIND_SUFFIX, 1},
        {"abc\n", "c", OP_FIND_PREFIX | OP_FIND_SUFFIX, 0},
        // comment lines never match
        {"#abc\n", "abc", 0, 0},
        {";abc\n", "abc", OP_FIND_NOCASE, 0},
        {"#abc\n", "#", OP_FIND_PREFIX, 0},
        {" #abc\n", "#abc", 0, 1},
        // upper-cased comparison
        {"Guest:x:1:\n", "guest:", OP_FIND_PREFIX | OP_FIND_NOCASE, 1},
        {"guest:x:1:\n", "GUEST:", OP_FIND_PREFIX, 0},
        {"\xC3\x84rger\n", "\xC3\xA4r", OP_FIND_PREFIX | OP_FIND_NOCASE, 1},
        {"stra\xC3\x9F" "e\n", "STRASSE", OP_FIND_NOCASE, 1},
        {"strasse\n", "stra\xC3\x9F" "e", OP_FIND_NOCASE | OP_FIND_SUFFIX, 1},
        // a key that grows when upper-cased stays itself, not the empty text
        {"plain line\n", "\xC3\x9F", OP_FIND_NOCASE, 0},
        {"\xFF\xFE\n", "a", OP_FIND_NOCASE, 0},
    };
    for (const MatchCase &c : cases) {
        // The failure message prints the flags in hex, since they are a bit set.
        EXPECT_EQ(c.expected, KLIBFileLineMatch(c.line, c.key, c.flags))
            << '[' << c.line << "] key [" << c.key << "] flags " << std::hex << c.flags;
    }
}

TEST_F(FileLineMatchTest, BadParameters) {
    EXPECT_EQ(0, KLIBFileLineMatch(nullptr, "a", 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(0, KLIBFileLineMatch("a", nullptr, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // The error is cleared first, so the check below proves that the -1 flags alone set it.
    KLIBErrSet(0);
    EXPECT_EQ(0, KLIBFileLineMatch("a", "a", -1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
