/*
 * Tests KLIBFileReplaceSubStr, which replaces a literal substring throughout a file and returns
 * the replacement count. It returns 0 with ERR_KLIB_NOT_FOUND when there is no match and leaves
 * the file unrewritten. It returns -1 for bad parameters or a missing file.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"

using kest::testing::ApplianceTest;
using kest::testing::dir_entries;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::write_file;

namespace {

class FileReplaceSubStrTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/passwd"; }
};

struct ReplaceCase {
    const char *before;
    const char *old_text;
    const char *new_text;
    // Expected return value, which is the number of replacements made.
    int count;
    const char *after;
};

TEST_F(FileReplaceSubStrTest, ReplacesWithoutOverlap) {
    // "aaa" with "aa" yields one replacement because scanning resumes after each match. "a" to
    // "aa" also counts once, so inserted text is not searched again. Comment lines such as "#a"
    // are edited like any other, and an empty new text deletes the match.
    const ReplaceCase cases[] = {
        {"abab\n", "ab", "x", 2, "xx\n"},
        {"aaa\n", "aa", "b", 1, "ba\n"},
        {"a:/home/a\nb:/home/b\nc:/var/c", "/home/", "/volume1/homes/", 2,
         "a:/volume1/homes/a\nb:/volume1/homes/b\nc:/var/c"},
        {"keep\nx\n", "x", "", 1, "keep\n\n"},
        {"#a\n", "a", "aa", 1, "#aa\n"},
    };
    for (const ReplaceCase &c : cases) {
        write_file(path(), c.before);
        // Streaming c.before labels a failure with its input.
        EXPECT_EQ(c.count, KLIBFileReplaceSubStr(path().c_str(), c.old_text, c.new_text)) << c.before;
        EXPECT_EQ(c.after, read_file(path())) << c.before;
    }
    EXPECT_EQ(std::vector<std::string>{"passwd"}, dir_entries(own_dir()));
}

TEST_F(FileReplaceSubStrTest, NoOccurrenceLeavesFileUntouched) {
    write_file(path(), "abc\n");
    ino_t before = status_of(path()).st_ino;
    EXPECT_EQ(0, KLIBFileReplaceSubStr(path().c_str(), "abd", "x"));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(before, status_of(path()).st_ino);
    EXPECT_EQ(std::vector<std::string>{"passwd"}, dir_entries(own_dir()));
}

TEST_F(FileReplaceSubStrTest, BadParametersAndMissingFile) {
    write_file(path(), "abc\n");
    const std::string file = path();
    // An empty search text is refused, as are null texts and a null path.
    EXPECT_EQ(-1, KLIBFileReplaceSubStr(file.c_str(), "", "x"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileReplaceSubStr(file.c_str(), nullptr, "x"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileReplaceSubStr(file.c_str(), "a", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileReplaceSubStr(nullptr, "a", "x"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // A missing file fails with ERR_KLIB_OPEN instead of ERR_KLIB_NOT_FOUND.
    EXPECT_EQ(-1, KLIBFileReplaceSubStr((own_dir() + "/missing").c_str(), "a", "x"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ("abc\n", read_file(file));
}

}  // namespace
