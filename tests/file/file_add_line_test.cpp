/*
 * Checks KLIBFileAddLine, which inserts a line before or after the first or last line matching a
 * key, or at the top or end of the file when no key is given. A table of cases runs through one
 * parameterised test. Each case compares the file's text, checks whether its inode stayed the same
 * (appended in place) or changed (the file was replaced), and checks that no stray file is left in
 * the directory. Separate tests cover no match, a missing file, a rewrite that fails under a size
 * limit, and bad parameters.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"

using kest::testing::ApplianceTest;
using kest::testing::dir_entries;
using kest::testing::FileSizeLimit;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::write_file;

namespace {

class FileAddLineTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/rsyncd.conf"; }
};

struct AddCase {
    const char *name;
    const char *before;
    const char *key;
    int flags;
    const char *after;
    bool in_place;  // the file is appended to, not replaced
};

// Parameter names in test output instead of raw bytes.
void PrintTo(const AddCase &c, std::ostream *os) { *os << c.name; }

// Three plain lines are enough for the keyless cases, where only the top and the end of the file
// matter.
const char kThree[] = "one\ntwo\nthree\n";
// Two lines start with "lock file =", so the first and the last match fall in different places and
// OP_FIND_LAST can be told apart from the default.
const char kRsyncd[] = "uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\n"
                       "lock file = second\n";

// Without a key, and without OP_ADD_AFTER, the line goes first and the file is replaced. With
// OP_ADD_AFTER it is appended in place, and an unterminated last line gets its newline first. With
// a key and without OP_ADD_AFTER, the line goes before the match. A commented "#lock file" line is
// skipped even though it carries the key.
const AddCase kAddCases[] = {
    {"NoKeyBecomesFirstLine", kThree, nullptr, 0, "new\none\ntwo\nthree\n", false},
    {"NoKeyAfterIsAppendedInPlace", kThree, nullptr, OP_ADD_AFTER, "one\ntwo\nthree\nnew\n", true},
    {"NoKeyAfterCompletesUnterminatedLine", "one\ntwo", nullptr, OP_ADD_AFTER, "one\ntwo\nnew\n", true},
    {"NoKeyAfterOnEmptyFile", "", nullptr, OP_ADD_AFTER, "new\n", true},
    {"NoKeyOnEmptyFile", "", nullptr, 0, "new\n", false},
    {"AfterFirstMatch", kRsyncd, "lock file =", OP_ADD_AFTER,
     "uid = root\nlock file = /var/run/rsyncd.lock\nnew\nlog file = /var/log/rsyncd.log\nlock file = second\n", false},
    {"BeforeFirstMatch", kRsyncd, "lock file =", 0,
     "uid = root\nnew\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\nlock file = second\n", false},
    {"BeforeLastMatch", kRsyncd, "lock file =", OP_FIND_LAST,
     "uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\nnew\nlock file = second\n", false},
    {"AfterLastLine", kRsyncd, "lock file =", OP_FIND_LAST | OP_ADD_AFTER,
     "uid = root\nlock file = /var/run/rsyncd.lock\nlog file = /var/log/rsyncd.log\nlock file = second\nnew\n", false},
    {"AfterUnterminatedLastLine", "a\nlock file = x", "lock file", OP_ADD_AFTER, "a\nlock file = x\nnew\n", false},
    {"CommentsNeverMatch", "#lock file = x\nlock file = y\n", "lock file", 0, "#lock file = x\nnew\nlock file = y\n",
     false},
    {"PrefixAndCase", "Uid = 0\nuid = 1\n", "UID", OP_FIND_PREFIX | OP_FIND_NOCASE | OP_ADD_AFTER,
     "Uid = 0\nnew\nuid = 1\n", false},
};

class FileAddLineLinesTest : public FileAddLineTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(FileAddLineLinesTest, InsertsTheLine) {
    const AddCase &c = GetParam();
    // Each case writes its own starting text, so a case never sees what an earlier one wrote.
    write_file(path(), c.before);
    ino_t before = status_of(path()).st_ino;
    EXPECT_EQ(1, KLIBFileAddLine(path().c_str(), c.key, "new", c.flags));
    EXPECT_EQ(c.after, read_file(path()));
    // The test expects a replaced file to carry a new inode, so comparing inodes tells an append
    // from a rewrite of the same name.
    EXPECT_EQ(c.in_place, before == status_of(path()).st_ino);
    // Only the target may remain, so any temporary file used for a rewrite must be gone.
    EXPECT_EQ(std::vector<std::string>{"rsyncd.conf"}, dir_entries(own_dir()));
}

INSTANTIATE_TEST_SUITE_P(Lines, FileAddLineLinesTest, ::testing::ValuesIn(kAddCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileAddLineTest, NoMatchLeavesFileByteIdentical) {
    write_file(path(), kRsyncd);
    ino_t before = status_of(path()).st_ino;
    // A key that matches nothing returns 0, not -1, and sets ERR_KLIB_NOT_FOUND; the unchanged
    // inode shows nothing was rewritten.
    EXPECT_EQ(0, KLIBFileAddLine(path().c_str(), "secrets file", "new", OP_ADD_AFTER));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(kRsyncd, read_file(path()));
    EXPECT_EQ(before, status_of(path()).st_ino);
    EXPECT_EQ(std::vector<std::string>{"rsyncd.conf"}, dir_entries(own_dir()));
}

TEST_F(FileAddLineTest, MissingFileIsCreatedWithTheLine) {
    // A missing file is created holding just the new line, whatever the key and flags.
    EXPECT_EQ(1, KLIBFileAddLine(path().c_str(), "any key", "use chroot = no", OP_ADD_AFTER));
    EXPECT_EQ("use chroot = no\n", read_file(path()));
}

TEST_F(FileAddLineTest, FailedRewriteLeavesTarget) {
    // 100 x's, a newline and "key\n" make 105 bytes; inserting "new\n" would make 109.
    const std::string before = std::string(100, 'x') + "\nkey\n";
    write_file(path(), before);
    {
        // The 16-byte limit lets the rewrite start but not finish. It lasts until the closing
        // brace, so the checks after it read the file without a limit.
        FileSizeLimit limit(16);
        EXPECT_EQ(-1, KLIBFileAddLine(path().c_str(), "key", "new", 0));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    // The failed rewrite leaves the original text intact and no partial file beside it.
    EXPECT_EQ(before, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"rsyncd.conf"}, dir_entries(own_dir()));
}

TEST_F(FileAddLineTest, DirectoryAndBadParameters) {
    // A directory at the path makes the open fail with ERR_KLIB_OPEN. A null path, a null line or
    // negative flags are refused as bad parameters.
    ASSERT_EQ(0, ::mkdir(path().c_str(), 0755));
    EXPECT_EQ(-1, KLIBFileAddLine(path().c_str(), nullptr, "new", 0));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileAddLine(nullptr, nullptr, "new", 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileAddLine(path().c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileAddLine(path().c_str(), nullptr, "new", -1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
