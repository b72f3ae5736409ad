/*
 * Checks KLIBFileRemoveKey: it returns the number of lines removed, keeps comment lines that
 * mention the key, and reports failures with distinct error codes. When nothing matches, the file
 * keeps its inode, so it was not rewritten.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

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

class FileRemoveKeyTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/settings.conf"; }
};

TEST_F(FileRemoveKeyTest, RemovesEveryOccurrenceAndKeepsComments) {
    write_file(path(), "k=1\n#k=c\nother=1\n k = 2 \n;k=d\nk");
    // Three lines match: "k=1", " k = 2 " (spaces around key and value are ignored) and the bare,
    // unterminated "k". The "#" and ";" lines are comments and stay.
    EXPECT_EQ(3, KLIBFileRemoveKey(path().c_str(), "k"));
    EXPECT_EQ("#k=c\nother=1\n;k=d\n", read_file(path()));
}

TEST_F(FileRemoveKeyTest, AbsentKeyLeavesFileUntouched) {
    write_file(path(), "a=1\n#k=1\n");
    // The inode is recorded so the test can prove the file was left in place rather than replaced
    // by an identical copy.
    ino_t before = status_of(path()).st_ino;
    EXPECT_EQ(0, KLIBFileRemoveKey(path().c_str(), "k"));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ("a=1\n#k=1\n", read_file(path()));
    EXPECT_EQ(before, status_of(path()).st_ino);
    EXPECT_EQ(std::vector<std::string>{"settings.conf"}, dir_entries(own_dir()));
}

TEST_F(FileRemoveKeyTest, MissingFileFailsWithItsOwnCode) {
    KLIBErrSet(ERR_KLIB_NOT_FOUND);  // a stale code must not pass for "not found"
    EXPECT_EQ(-1, KLIBFileRemoveKey(path().c_str(), "k"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    // A failed removal must not create the file.
    EXPECT_FALSE(kest::testing::file_exists(path()));
}

TEST_F(FileRemoveKeyTest, BadParameters) {
    EXPECT_EQ(-1, KLIBFileRemoveKey(nullptr, "k"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileRemoveKey(path().c_str(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
