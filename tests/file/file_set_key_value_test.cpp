/*
 * Tests KLIBFileSetKeyValue, with some KLIBFileRemoveKey checks, on a settings file. A
 * parameterised suite compares before and after text for replacing, appending and dropping
 * duplicates. Further tests cover creating a missing file, writing with a null format, keeping
 * owner, group and special mode bits across the new-file rewrite, and refusing a directory. Others
 * check that write failures and unreadable files leave the target intact and that newlines in a
 * key or value are refused.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

class FileSetKeyValueTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/settings.conf"; }
    // Calls with the default format by default. Its output in the cases below is key="value" plus
    // a newline.
    int set(const char *key, const char *value, const char *fmt = KEST_KEY_VALUE_FORMAT) {
        return KLIBFileSetKeyValue(path().c_str(), key, value, fmt);
    }
};

struct WriteCase {
    const char *name;
    const char *before;
    const char *key;
    const char *after;
};

// Parameter names in test output instead of raw bytes.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

// Each case writes "new" for the key. The first matching line is replaced whole, including any
// trailing "# note"; later matches are dropped. When there is no match, the line is appended,
// after a newline if the last line lacked one. Comment lines and other-case keys never match.
const WriteCase kWriteCases[] = {
    {"ReplacesInPlace", "a=\"1\"\nkey = old  # note\nb=\"2\"\n", "key", "a=\"1\"\nkey=\"new\"\nb=\"2\"\n"},
    {"ReplacesFirstDropsOthers", "k=1\nx=0\nk=2\nk=3\n", "k", "k=\"new\"\nx=0\n"},
    {"AppendsWhenAbsent", "a=1\n", "key", "a=1\nkey=\"new\"\n"},
    {"AppendsOnOwnLineAfterUnterminatedLast", "a=1", "key", "a=1\nkey=\"new\"\n"},
    {"ReplacesUnterminatedLast", "a=1\nkey=old", "key", "a=1\nkey=\"new\"\n"},
    {"EmptyFile", "", "key", "key=\"new\"\n"},
    {"CommentsAreNeverReplaced", "#key=1\n;key=2\n", "key", "#key=1\n;key=2\nkey=\"new\"\n"},
    {"OtherCaseIsAnotherKey", "KEY=1\n", "key", "KEY=1\nkey=\"new\"\n"},
    {"BareKeyIsReplaced", "key\n", "key", "key=\"new\"\n"},
};

// Combines the fixture's path helper with gtest parameters so each WriteCase runs as its own test.
class FileSetKeyValueWriteTest : public FileSetKeyValueTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FileSetKeyValueWriteTest, RewritesLines) {
    const WriteCase &c = GetParam();
    write_file(path(), c.before);
    EXPECT_EQ(1, set(c.key, "new"));
    EXPECT_EQ(c.after, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"settings.conf"}, dir_entries(own_dir())) << "no temporary file is left";
}

// The case name becomes the test name, which gtest needs to be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Lines, FileSetKeyValueWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileSetKeyValueTest, MissingFileIsCreatedWithTheOneLine) {
    // A missing file is created containing just the new line.
    EXPECT_EQ(1, set("key", "v"));
    EXPECT_EQ("key=\"v\"\n", read_file(path()));
}

TEST_F(FileSetKeyValueTest, NullFormatWritesPlainLine) {
    write_file(path(), "a=1\n");
    // A null format writes an unquoted key=value, and reading the key back returns the value with
    // its space.
    EXPECT_EQ(1, set("key", "v w", nullptr));
    EXPECT_EQ("a=1\nkey=v w\n", read_file(path()));
    char buf[16];
    EXPECT_EQ(4, KLIBFileGetKeyValue(path().c_str(), "key", buf, sizeof buf, 0));
    EXPECT_STREQ("v w", buf);
}

TEST_F(FileSetKeyValueTest, KeepsOwnerGroupAndModeBits) {
    // The modes include setuid, setgid and sticky bits, so all of these must carry over to the
    // rewritten file.
    for (mode_t mode : {06754, 01640, 0600}) {
        write_file(path(), "key=1\n");
        ASSERT_EQ(0, ::chown(path().c_str(), 1234, 5678));
        ASSERT_EQ(0, ::chmod(path().c_str(), mode));
        ino_t before = status_of(path()).st_ino;
        ASSERT_EQ(1, set("key", "2"));
        struct stat after = status_of(path());
        // The inode changes, so the set call writes a new file in the path's place. Owner and mode
        // therefore have to be copied over, not inherited.
        EXPECT_NE(before, after.st_ino) << "rewritten through a new file";
        EXPECT_EQ(1234u, after.st_uid);
        EXPECT_EQ(5678u, after.st_gid);
        EXPECT_EQ(mode, after.st_mode & 07777) << std::oct << mode;

        // Removal also rewrites the file and must keep the same attributes.
        ASSERT_EQ(1, KLIBFileRemoveKey(path().c_str(), "key"));
        after = status_of(path());
        EXPECT_EQ(1234u, after.st_uid);
        EXPECT_EQ(5678u, after.st_gid);
        EXPECT_EQ(mode, after.st_mode & 07777) << std::oct << mode;
    }
}

TEST_F(FileSetKeyValueTest, DirectoryIsRefused) {
    // A directory at the path is refused with ERR_KLIB_OPEN by both calls and is not replaced.
    ASSERT_EQ(0, ::mkdir(path().c_str(), 0755));
    EXPECT_EQ(-1, set("key", "v"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileRemoveKey(path().c_str(), "key"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(std::vector<std::string>{"settings.conf"}, dir_entries(own_dir()));
}

TEST_F(FileSetKeyValueTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
    // More than 200 bytes, so with a 64-byte limit neither rewrite can finish.
    const std::string before = "a=" + std::string(200, 'x') + "\nkey=1\n";
    write_file(path(), before);
    {
        FileSizeLimit limit(64);
        EXPECT_EQ(-1, set("key", "2"));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
        EXPECT_EQ(-1, KLIBFileRemoveKey(path().c_str(), "key"));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    EXPECT_EQ(before, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"settings.conf"}, dir_entries(own_dir()));
}

TEST_F(FileSetKeyValueTest, FileThatCannotBeReadIsNotTruncated) {
    // A file this process may write but not read must not be taken for a
    // missing one and replaced by a single line.
    write_file(path(), "a=1\nb=2\n");
    ASSERT_EQ(0, ::chown(path().c_str(), 4321, 4321));
    ASSERT_EQ(0, ::chmod(path().c_str(), 0200));
    // The child drops privileges, so the parent keeps its own identity. The child's exit code
    // carries the result: 100 if the drop failed, 0 for the expected ERR_KLIB_OPEN failure, 1
    // otherwise.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must be changed first, because after setuid to an unprivileged user, setgid
        // would be refused.
        if (::setgid(4321) != 0 || ::setuid(4321) != 0) ::_exit(100);
        int set_result = KLIBFileSetKeyValue(path().c_str(), "key", "v", KEST_KEY_VALUE_FORMAT);
        ::_exit(set_result == -1 && KLIBErrGet() == ERR_KLIB_OPEN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("a=1\nb=2\n", read_file(path()));
}

TEST_F(FileSetKeyValueTest, TextsWithNewlineCannotAddLines) {
    write_file(path(), "lang=\"enu\"\n");
    // A newline in the value or the key would add a second line, so both are rejected and the file
    // keeps its one line.
    EXPECT_EQ(-1, set("lang", "jpn\nadmin_enabled=yes"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, set("x\nadmin_enabled", "yes"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ("lang=\"enu\"\n", read_file(path()));
}

TEST_F(FileSetKeyValueTest, BadParameters) {
    const std::string file = path();
    EXPECT_EQ(-1, KLIBFileSetKeyValue(nullptr, "k", "v", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileSetKeyValue(file.c_str(), nullptr, "v", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileSetKeyValue(file.c_str(), "k", nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // None of the rejected calls creates the file.
    EXPECT_FALSE(kest::testing::file_exists(file));
}

}  // namespace
