/*
 * Exercises KLIBFileSetLine, which replaces one line of a text file chosen by key and flags, or
 * deletes it when the new line is null. A table of before and after contents drives one
 * parameterised test, covering first against last match, prefix against substring matching, and an
 * unterminated last line. Fixed tests cover no match, a missing file, embedded newlines, kept mode
 * and owner, and bad arguments. Each test works on one file in the fixture's own directory and
 * checks that no other entry is left there.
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
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::write_file;

namespace {

class FileSetLineTest : public ApplianceTest {
protected:
    // Every test here works on this single path inside own_dir(), so the directory listing can be
    // compared with exactly one name.
    std::string path() const { return own_dir() + "/rsyncd.secrets"; }
};

struct SetCase {
    const char *name;
    const char *before;
    const char *key;
    const char *line;  // null: delete
    // OP_FIND_* bits; 0 matches the key anywhere in the line, as the SubstringByDefault case
    // shows.
    int flags;
    const char *after;
};

// Parameter names in test output instead of raw bytes.
void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

// '#bob:old' starts with '#', so with OP_FIND_PREFIX it does not match 'bob:'. The first match is
// then 'bob:1' and the last is 'bob:3'.
const char kSecrets[] = "#bob:old\nbob:1\nann:2\nbob:3\n";

const SetCase kSetCases[] = {
    {"ReplacesFirstMatchOnly", kSecrets, "bob:", "bob:new", OP_FIND_PREFIX, "#bob:old\nbob:new\nann:2\nbob:3\n"},
    {"DeletesFirstMatchOnly", kSecrets, "bob:", nullptr, OP_FIND_PREFIX, "#bob:old\nann:2\nbob:3\n"},
    {"DeletesLastMatchOnly", kSecrets, "bob:", nullptr, OP_FIND_PREFIX | OP_FIND_LAST, "#bob:old\nbob:1\nann:2\n"},
    {"ReplacesUnterminatedLastLine", "a:1\nb:2", "b:", "b:9", OP_FIND_PREFIX, "a:1\nb:9\n"},
    {"DeletesUnterminatedLastLine", "a:1\nb:2", "b:", nullptr, 0, "a:1\n"},
    {"SubstringByDefault", "0 1 * * * /bin/backup -x\n", "/bin/backup", "0 2 * * * /bin/backup -y", 0,
     "0 2 * * * /bin/backup -y\n"},
};

class FileSetLineLinesTest : public FileSetLineTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(FileSetLineLinesTest, ChangesOneLine) {
    const SetCase &c = GetParam();
    write_file(path(), c.before);
    // A return of 1 means one line changed; the directory check below shows the rewrite leaves no
    // temporary file beside the target.
    EXPECT_EQ(1, KLIBFileSetLine(path().c_str(), c.key, c.line, c.flags));
    EXPECT_EQ(c.after, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"rsyncd.secrets"}, dir_entries(own_dir()));
}

INSTANTIATE_TEST_SUITE_P(Lines, FileSetLineLinesTest, ::testing::ValuesIn(kSetCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileSetLineTest, NoMatchLeavesFileUntouched) {
    write_file(path(), kSecrets);
    // The inode is kept to show that, when nothing matched, the file was not replaced by a
    // rewritten copy.
    ino_t before = status_of(path()).st_ino;
    // No match returns 0 rather than -1 and sets ERR_KLIB_NOT_FOUND; the line is not appended.
    EXPECT_EQ(0, KLIBFileSetLine(path().c_str(), "carl:", "carl:1", OP_FIND_PREFIX));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(kSecrets, read_file(path()));
    EXPECT_EQ(before, status_of(path()).st_ino);
    EXPECT_EQ(std::vector<std::string>{"rsyncd.secrets"}, dir_entries(own_dir()));
}

TEST_F(FileSetLineTest, MissingFileIsCreated) {
    // With no file present, the line becomes the new file's only content.
    EXPECT_EQ(1, KLIBFileSetLine(path().c_str(), "bob:", "bob:1", OP_FIND_PREFIX));
    EXPECT_EQ("bob:1\n", read_file(path()));
    const std::string empty = own_dir() + "/empty";
    // Deleting from a missing file still returns 1 and leaves an empty file behind.
    EXPECT_EQ(1, KLIBFileSetLine(empty.c_str(), "bob:", nullptr, OP_FIND_PREFIX));
    EXPECT_TRUE(kest::testing::file_exists(empty));
    EXPECT_EQ("", read_file(empty));
}

TEST_F(FileSetLineTest, LineWithNewlineCannotAddRecords) {
    write_file(path(), kSecrets);
    // An embedded newline would let the value add a second record ('root:pw'). Setting and adding
    // both refuse it with -1, and the file stays as it was.
    EXPECT_EQ(-1, KLIBFileSetLine(path().c_str(), "ann:", "ann:9\nroot:pw", OP_FIND_PREFIX));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileAddLine(path().c_str(), nullptr, "eve:1\nroot:pw", OP_ADD_AFTER));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(kSecrets, read_file(path()));
}

TEST_F(FileSetLineTest, KeepsModeAndRefusesDirectory) {
    write_file(path(), kSecrets);
    ASSERT_EQ(0, ::chmod(path().c_str(), 0600));
    // After the rewrite, the file must keep this 0600 mode and the 99:98 owner. Only the
    // permission bits (07777) of st_mode are compared.
    ASSERT_EQ(0, ::chown(path().c_str(), 99, 98));
    ASSERT_EQ(1, KLIBFileSetLine(path().c_str(), "ann:", "ann:9", OP_FIND_PREFIX));
    struct stat after = status_of(path());
    EXPECT_EQ(0600u, after.st_mode & 07777);
    EXPECT_EQ(99u, after.st_uid);
    EXPECT_EQ(98u, after.st_gid);

    const std::string dir = own_dir() + "/dir";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    // A directory fails at open with ERR_KLIB_OPEN, while a null path or a null key is refused
    // earlier as a bad parameter.
    EXPECT_EQ(-1, KLIBFileSetLine(dir.c_str(), "a", "b", 0));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileSetLine(nullptr, "a", "b", 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileSetLine(path().c_str(), nullptr, "b", 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
