/*
 * Checks ErrKLIBFileAddSection, which appends a "[name]" section built from a map to a file that
 * must already exist. It also checks that the call refuses any text that would add lines of its
 * own. The map from make_abc is written in the order a, c, b, each entry formatted with
 * kTabbedEntry. The tests compare the whole file text and the inode (to show an append in place),
 * and check the error code each refusal leaves, including one from ErrKLIBFileSetSection.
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
using kest::testing::make_abc;
using kest::testing::TestMap;
using kest::testing::write_file;

namespace {

class FileAddSectionTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/kestnetbkp.conf"; }
};

TEST_F(FileAddSectionTest, AppendsInPlace) {
    TestMap map = make_abc();
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"[old]\n\tx=\"1\"\n", "[old]\n\tx=\"1\"\n[new]\n\ta=\"1\"\n\tc=\"3\"\n\tb=\"2\"\n"},
        {"[old]\n\tx=\"1\"", "[old]\n\tx=\"1\"\n[new]\n\ta=\"1\"\n\tc=\"3\"\n\tb=\"2\"\n"},
        {"", "\n[new]\n\ta=\"1\"\n\tc=\"3\"\n\tb=\"2\"\n"},
        {"[ new]\n[New]\n", "[ new]\n[New]\n[new]\n\ta=\"1\"\n\tc=\"3\"\n\tb=\"2\"\n"},
    };
    // An unterminated last line gets its newline before the header, and an empty file starts with
    // a blank line. "[ new]" and "[New]" do not count as section "new", because the header match
    // is exact in blanks and case.
    for (const auto &c : cases) {
        write_file(path(), c.before);
        ino_t before = status_of(path()).st_ino;
        EXPECT_EQ(1, ErrKLIBFileAddSection(path().c_str(), "new", map.get(), kTabbedEntry)) << c.before;
        EXPECT_EQ(c.after, read_file(path()));
        EXPECT_EQ(before, status_of(path()).st_ino) << "appended in place";
    }
}

TEST_F(FileAddSectionTest, ExistingSectionWritesNothing) {
    TestMap map = make_abc();
    // A header with trailing blanks still names the section. The call then returns 0 without
    // writing and leaves the cleared error code alone, so 0 here means already present, not
    // failed.
    write_file(path(), "[a]\n[new]  \nx=1");
    KLIBErrSet(0);
    EXPECT_EQ(0, ErrKLIBFileAddSection(path().c_str(), "new", map.get(), nullptr));
    EXPECT_EQ(0, KLIBErrGet());
    EXPECT_EQ("[a]\n[new]  \nx=1", read_file(path()));
}

TEST_F(FileAddSectionTest, Failures) {
    TestMap map = make_abc();
    // Without the file, the call fails with ERR_KLIB_OPEN and does not create it.
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", map.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_FALSE(kest::testing::file_exists(path())) << "the file must exist";

    write_file(path(), "[old]\nx=1");
    // A format of "%s\n" is refused, as are a null map or a null section name. The file stays byte
    // for byte as it was.
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", map.get(), "%s\n"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", nullptr, nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), nullptr, map.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ("[old]\nx=1", read_file(path()));
}

TEST_F(FileAddSectionTest, FailedWriteIsReported) {
    // The section stays in the stream's buffer until the flush, which fails.
    TestMap map = make_abc();
    write_file(path(), "[old]\nx=1\n");
    // The 10-byte file fits under the 12-byte limit, so only the appended section goes past it.
    FileSizeLimit limit(12);
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", map.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
}

TEST_F(FileAddSectionTest, TextsWithNewlineCannotAddSections) {
    write_file(path(), "[old]\nx=1");
    // A newline in a value, a key or the section name could start a section such as "[global]".
    // Each is refused, also when setting an existing section, and the file and directory are left
    // untouched.
    TestMap value{{"path", "/a\n[global]\nguest ok=yes"}};
    TestMap key{{"path\nx", "1"}};
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", value.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new", key.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, ErrKLIBFileAddSection(path().c_str(), "new]\n[global", make_abc().get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, ErrKLIBFileSetSection(path().c_str(), "old", nullptr, value.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ("[old]\nx=1", read_file(path()));
    EXPECT_EQ(std::vector<std::string>{"kestnetbkp.conf"}, dir_entries(own_dir()));
}

}  // namespace
