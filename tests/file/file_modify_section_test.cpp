/*
 * Exercises KLIBFileModifySection and ErrKLIBFileSetSection on a small config file, checking the
 * exact bytes written back. The checks cover replacing, renaming and deleting a section, replacing
 * every section of the same name, keeping owner and mode bits, and leaving the file alone when the
 * section is missing or a call fails. Each test rewrites the fixture file first, so cases never
 * see each other's output. After success or failure, only the target file may remain in the
 * directory.
 */
#include <kest/error.h>
#include <kest/file.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"

using kest::testing::ApplianceTest;
using kest::testing::dir_entries;
using kest::testing::FileSizeLimit;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::kTabbedEntry;
using kest::testing::TestMap;
using kest::testing::write_file;

namespace {

class FileModifySectionTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/kestnetbkp.conf"; }
};

// The "task" section sits between two sections that must survive byte for byte, including the
// trailing spaces after "[last]" and the missing final newline. Its comments are interleaved with
// entries so the tests can show where they end up.
const char kBackupConf[] =
    "[first]\n"
    "\tpath=\"/a\"\n"
    "\n"
    "[task]\n"
    "# kept comment\n"
    "\tpath=\"/old\"\n"
    "; other comment\n"
    "\thost=\"old\"\n"
    "\n"
    "[last]  \n"
    "\tpath=\"/z\"";

// These are the untouched prefix and suffix. The blank line that ended "task" is not in any
// expected result, so it is dropped with the section body.
const char kFirst[] = "[first]\n\tpath=\"/a\"\n\n";
const char kLast[] = "[last]  \n\tpath=\"/z\"";

TEST_F(FileModifySectionTest, ReplaceRenameAndDelete) {
    // The expected text lists entries as host, path, user, not in the order they are written here.
    TestMap map{{"user", "u"}, {"path", "/new"}, {"host", "h"}};
    const struct {
        const char *new_name;
        int mode;
        // Expected text of the "task" part. On replace, new entries come first and the old
        // comments follow them; on delete, only the comments remain.
        const char *middle;
    } cases[] = {
        {nullptr, KLIB_SECTION_REPLACE,
         "[task]\n\thost=\"h\"\n\tpath=\"/new\"\n\tuser=\"u\"\n# kept comment\n; other comment\n"},
        {"renamed", KLIB_SECTION_REPLACE,
         "[renamed]\n\thost=\"h\"\n\tpath=\"/new\"\n\tuser=\"u\"\n# kept comment\n; other comment\n"},
        {nullptr, KLIB_SECTION_DELETE, "# kept comment\n; other comment\n"},
    };
    for (const auto &c : cases) {
        write_file(path(), kBackupConf);
        // The call returns 1 on success, and the kTabbedEntry output is tab-indented with quoted
        // values.
        EXPECT_EQ(1, KLIBFileModifySection(path().c_str(), "task", c.new_name, map.get(), c.mode, kTabbedEntry));
        EXPECT_EQ(std::string(kFirst) + c.middle + kLast, read_file(path()));
    }
    write_file(path(), kBackupConf);
    // Passing a new name here gives the same bytes as the rename case of KLIBFileModifySection.
    EXPECT_EQ(1, ErrKLIBFileSetSection(path().c_str(), "task", "renamed", map.get(), kTabbedEntry));
    EXPECT_EQ(std::string(kFirst) + cases[1].middle + kLast, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"kestnetbkp.conf"}, dir_entries(own_dir()));
}

TEST_F(FileModifySectionTest, EveryOccurrenceIsReplaced) {
    TestMap map{{"k", "v"}};
    write_file(path(), "[s]\na=1\n[t]\nb=2\n[s]\nc=3\n");
    // With a null format, entries are written as plain "k=v". Both "[s]" sections are rewritten
    // while "[t]" keeps its line.
    EXPECT_EQ(1, ErrKLIBFileSetSection(path().c_str(), "s", nullptr, map.get(), nullptr));
    EXPECT_EQ("[s]\nk=v\n[t]\nb=2\n[s]\nk=v\n", read_file(path()));
}

TEST_F(FileModifySectionTest, KeepsOwnerAndMode) {
    TestMap map{{"k", "v"}};
    write_file(path(), kBackupConf);
    ASSERT_EQ(0, ::chown(path().c_str(), 1000, 100));
    // 02640 includes the setgid bit, so the check below covers special bits as well as
    // permissions.
    ASSERT_EQ(0, ::chmod(path().c_str(), 02640));
    ASSERT_EQ(1, ErrKLIBFileSetSection(path().c_str(), "task", nullptr, map.get(), nullptr));
    struct stat after = status_of(path());
    EXPECT_EQ(1000u, after.st_uid);
    EXPECT_EQ(100u, after.st_gid);
    EXPECT_EQ(02640u, after.st_mode & 07777);
}

TEST_F(FileModifySectionTest, MissingSectionKeepsContent) {
    TestMap map{{"k", "v"}};
    write_file(path(), kBackupConf);
    // Section names match case-sensitively, so "Task" finds nothing; the call returns 0 and sets
    // ERR_KLIB_NOT_FOUND rather than -1.
    EXPECT_EQ(0, ErrKLIBFileSetSection(path().c_str(), "Task", nullptr, map.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(kBackupConf, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"kestnetbkp.conf"}, dir_entries(own_dir()));
}

TEST_F(FileModifySectionTest, FailuresLeaveTarget) {
    TestMap map{{"k", "v"}};
    write_file(path(), kBackupConf);
    // This format has no '=' between the two fields, so it is rejected before the file is touched.
    EXPECT_EQ(-1, ErrKLIBFileSetSection(path().c_str(), "task", nullptr, map.get(), "%s:%s\n"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // Replacing with a null map is refused, while the delete call further down accepts a null map.
    EXPECT_EQ(-1, ErrKLIBFileSetSection(path().c_str(), "task", nullptr, nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileModifySection(path().c_str(), nullptr, nullptr, map.get(), KLIB_SECTION_REPLACE, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // A missing target yields ERR_KLIB_OPEN, and the final directory check shows no file was
    // created.
    EXPECT_EQ(-1, KLIBFileModifySection((own_dir() + "/missing").c_str(), "task", nullptr, map.get(),
                                        KLIB_SECTION_REPLACE, nullptr));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    {
        FileSizeLimit limit(16);
        // The limit makes the rewrite fail with ERR_KLIB_WRITE. The checks after the block show
        // the original content is intact and no temporary file is left.
        EXPECT_EQ(-1, KLIBFileModifySection(path().c_str(), "task", nullptr, nullptr, KLIB_SECTION_DELETE, nullptr));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    EXPECT_EQ(kBackupConf, read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"kestnetbkp.conf"}, dir_entries(own_dir()));
}

}  // namespace
