/*
 * Tests the FTP chroot-user list in SZF_FTP_CHROOT_CONF, one name per line, through its add,
 * delete and enumerate calls. Names owns a KLIBSzList for the length of a test and copies it out
 * for comparison. Matching is case-insensitive. Adding drops names already listed from the
 * caller's list, and a rewrite loses comment and blank lines. A failed rewrite must leave the old
 * bytes, the file mode and the directory's entries as they were.
 */
#include <kest/error.h>
#include <kest/ftp.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;
using kest::testing::dir_entries;
using kest::testing::file_exists;
using kest::testing::FileSizeLimit;
using kest::testing::read_file;
using kest::testing::status_of;
using kest::testing::write_file;

namespace {

// The directory holding ftpchroot.conf. SetUp creates it, and dir_entries on it catches stray
// temporary files.
constexpr const char *kDir = "/usr/kest/etc";

// A list of names owned by the test.
class Names {
public:
    // Names are pushed in the order given; that order is what the add tests expect to see in the
    // file.
    Names(std::initializer_list<const char *> names) : list_(PslKLIBSzListAlloc(512)) {
        for (const char *name : names) KLIBSzListPush(&list_, name);
    }
    // Not copyable, so the list is freed exactly once by the destructor.
    Names(const Names &) = delete;
    Names &operator=(const Names &) = delete;
    ~Names() { KLIBSzListFree(list_); }
    KLIBSzList *get() const { return list_; }
    // For KESTFTPEnumChrootUser, which appends to the list it is given.
    KLIBSzList **ref() { return &list_; }
    std::vector<std::string> items() const {
        std::vector<std::string> items;
        for (int i = 0; i < list_->nItem; ++i) items.emplace_back(KLIBSzListGet(list_, i));
        return items;
    }

private:
    KLIBSzList *list_;
};

using Items = std::vector<std::string>;

class FtpChrootTest : public ApplianceTest {
protected:
    // Base SetUp runs first; mkdir's result is ignored because the directory may already exist.
    void SetUp() override {
        ApplianceTest::SetUp();
        ::mkdir(kDir, 0755);
    }
};

// "Bob" and "ALICE" match existing lines in another case. The file keeps its own spelling, and
// only "carol" is both appended and left in the caller's list.
TEST_F(FtpChrootTest, AddingNameAlreadyListedInOtherCase) {
    write_file(SZF_FTP_CHROOT_CONF, "alice\nbob\n");
    Names names{"Bob", "carol", "ALICE"};
    ASSERT_EQ(0, KESTFTPAddChrootUser(names.get()));
    EXPECT_EQ("alice\nbob\ncarol\n", read_file(SZF_FTP_CHROOT_CONF));
    EXPECT_EQ(Items{"carol"}, names.items()) << "names already listed leave the caller's list";
}

// A name repeated in one call is written once in its first spelling, so "zed" is kept and "Zed"
// dropped.
TEST_F(FtpChrootTest, AddingToMissingFileCreatesItInListOrder) {
    Names names{"zed", "amy", "Zed", "bo"};
    ASSERT_EQ(0, KESTFTPAddChrootUser(names.get()));
    EXPECT_EQ("zed\namy\nbo\n", read_file(SZF_FTP_CHROOT_CONF)) << "each name once";

    Names again{"Amy", "dan", "DAN"};
    ASSERT_EQ(0, KESTFTPAddChrootUser(again.get()));
    EXPECT_EQ("zed\namy\nbo\ndan\n", read_file(SZF_FTP_CHROOT_CONF));
}

// Enumeration counts only "alice". Adding an empty list still rewrites the file, which drops the
// comment and blank line.
TEST_F(FtpChrootTest, CommentsAndEmptyLinesAreNotNamesAndDropOnRewrite) {
    write_file(SZF_FTP_CHROOT_CONF, "# comment\n\nalice\n");
    Names read{};
    EXPECT_EQ(1, KESTFTPEnumChrootUser(read.ref()));
    EXPECT_EQ(Items{"alice"}, read.items());

    Names none{};
    ASSERT_EQ(0, KESTFTPAddChrootUser(none.get()));
    EXPECT_EQ("alice\n", read_file(SZF_FTP_CHROOT_CONF));
}

// The last line counts without a newline. Enumeration appends after "earlier" and returns the
// list's total of 3, not the 2 names read.
TEST_F(FtpChrootTest, LastLineWithoutNewlineIsAWholeName) {
    write_file(SZF_FTP_CHROOT_CONF, "alice\nbob");
    Names read{"earlier"};
    EXPECT_EQ(3, KESTFTPEnumChrootUser(read.ref())) << "the count of the whole list";
    EXPECT_EQ((Items{"earlier", "alice", "bob"}), read.items());

    Names names{"carol"};
    ASSERT_EQ(0, KESTFTPAddChrootUser(names.get()));
    EXPECT_EQ("alice\nbob\ncarol\n", read_file(SZF_FTP_CHROOT_CONF));
}

// Both "Bob" and "bob" go for "BOB", unknown names are ignored, and the comment line is lost in
// the rewrite while the 0640 mode survives.
TEST_F(FtpChrootTest, DeletingIgnoresCase) {
    write_file(SZF_FTP_CHROOT_CONF, "alice\n# keep out\nBob\ncarol\nbob\n");
    ::chmod(SZF_FTP_CHROOT_CONF, 0640);
    Names names{"BOB", "nobody"};
    ASSERT_EQ(0, KESTFTPDeleteChrootUser(names.get()));
    EXPECT_EQ("alice\ncarol\n", read_file(SZF_FTP_CHROOT_CONF));
    EXPECT_EQ(0640u, status_of(SZF_FTP_CHROOT_CONF).st_mode & 07777);
    EXPECT_EQ((Items{"BOB", "nobody"}), names.items()) << "the caller's list stays";
}

// With no file, delete succeeds without creating one, and enumerate returns 0 leaving the list
// untouched.
TEST_F(FtpChrootTest, MissingFile) {
    Names names{"alice"};
    EXPECT_EQ(0, KESTFTPDeleteChrootUser(names.get()));
    EXPECT_FALSE(file_exists(SZF_FTP_CHROOT_CONF));
    EXPECT_EQ(0, KESTFTPEnumChrootUser(names.ref()));
    EXPECT_EQ(Items{"alice"}, names.items());
}

TEST_F(FtpChrootTest, BadArguments) {
    EXPECT_EQ(-1, KESTFTPAddChrootUser(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTFTPDeleteChrootUser(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTFTPEnumChrootUser(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    KLIBSzList *none = nullptr;
    EXPECT_EQ(-1, KESTFTPEnumChrootUser(&none));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // A name holding a newline would put a second name into the file.
    write_file(SZF_FTP_CHROOT_CONF, "alice\n");
    Names injected{"bob\nroot"};
    EXPECT_EQ(-1, KESTFTPAddChrootUser(injected.get()));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ("alice\n", read_file(SZF_FTP_CHROOT_CONF));
}

// The file is 16 bytes and the limit 18, so appending "dorothea\n" cannot fit. Delete needs 10
// bytes against a limit of 3. Both must fail with ERR_KLIB_WRITE yet leave the old content, mode
// and directory entries unchanged.
TEST_F(FtpChrootTest, FailedRewriteLeavesFileAndNoTemporaryFile) {
    const std::string old = "alice\nbob\ncarol\n";
    write_file(SZF_FTP_CHROOT_CONF, old);
    ::chmod(SZF_FTP_CHROOT_CONF, 0600);
    auto before = dir_entries(kDir);
    {
        FileSizeLimit limit(old.size() + 2);
        Names add{"dorothea"};
        EXPECT_EQ(-1, KESTFTPAddChrootUser(add.get()));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    {
        FileSizeLimit limit(3);
        Names remove{"carol"};
        EXPECT_EQ(-1, KESTFTPDeleteChrootUser(remove.get()));
        EXPECT_EQ(ERR_KLIB_WRITE, KLIBErrGet());
    }
    EXPECT_EQ(old, read_file(SZF_FTP_CHROOT_CONF));
    EXPECT_EQ(before, dir_entries(kDir));

    EXPECT_EQ(0600u, status_of(SZF_FTP_CHROOT_CONF).st_mode & 07777);
}

TEST_F(FtpChrootTest, DirectoryInPlaceOfTheFile) {
    // Add and delete fail at open, while enumeration fails at read.
    ASSERT_EQ(0, ::mkdir(SZF_FTP_CHROOT_CONF, 0755));
    Names names{"alice"};
    EXPECT_EQ(-1, KESTFTPAddChrootUser(names.get()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KESTFTPDeleteChrootUser(names.get()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KESTFTPEnumChrootUser(names.ref()));
    EXPECT_EQ(ERR_KLIB_READ, KLIBErrGet());
    EXPECT_EQ(Items{"alice"}, names.items());
}

TEST_F(FtpChrootTest, UnopenableFileIsLoggedAndNotReplaced) {
    // A link that leads nowhere but to itself: opening it fails, and adding
    // must not create a file through it either.
    ASSERT_EQ(0, ::symlink("ftpchroot.conf", SZF_FTP_CHROOT_CONF));
    Names names{"bob"};
    EXPECT_EQ(-1, KESTFTPAddChrootUser(names.get()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KESTFTPDeleteChrootUser(names.get()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("KESTFTPDeleteChrootUser("));
    EXPECT_EQ(-1, KESTFTPEnumChrootUser(names.ref()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("ftputil_chroot_user_enum.cpp("));
    EXPECT_TRUE(kest::log::captured_contains(") fopen failed!! err=[Too many levels of symbolic links]"));
    // Nothing was created through the looping link; it is still the only entry.
    EXPECT_EQ((Items{"ftpchroot.conf"}), dir_entries(kDir));
}

}  // namespace
