/*
 * Checks KLIBFileGetLine, which copies the first or last line matching a key, without its newline,
 * into the caller's buffer and returns its length plus the NUL. The matching mode is chosen with
 * the OP_FIND_* flags. The tests cover a buffer one byte short, no match, a missing file and bad
 * parameters.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

class FileGetLineTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/group"; }
};

TEST_F(FileGetLineTest, CopiesLineWithoutNewline) {
    write_file(path(), "root:x:0:\nsmmsp:x:9:\nsmmsp:x:10\n");
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    // "smmsp:x:9:" has 10 characters, hence 11. With OP_FIND_LAST the third line is chosen, also
    // 10 characters. With OP_FIND_SUFFIX, ":0:" matches only at the end of "root:x:0:", 9
    // characters, hence 10.
    EXPECT_EQ(11, KLIBFileGetLine(path().c_str(), "smmsp:", buf, sizeof buf, OP_FIND_PREFIX));
    EXPECT_STREQ("smmsp:x:9:", buf);
    EXPECT_EQ(11, KLIBFileGetLine(path().c_str(), "smmsp:", buf, sizeof buf, OP_FIND_PREFIX | OP_FIND_LAST));
    EXPECT_STREQ("smmsp:x:10", buf);
    EXPECT_EQ(10, KLIBFileGetLine(path().c_str(), ":0:", buf, sizeof buf, OP_FIND_SUFFIX));
    EXPECT_STREQ("root:x:0:", buf);
}

TEST_F(FileGetLineTest, LineMustFitWithItsNul) {
    write_file(path(), "0123456789\nnext\n");
    char fits[11];
    EXPECT_EQ(11, KLIBFileGetLine(path().c_str(), "345", fits, sizeof fits, 0));
    EXPECT_STREQ("0123456789", fits);
    char small[10];
    std::memset(small, 'Z', sizeof small);
    // The 10-character line needs 11 bytes. With 10 the call fails and zeroes the whole buffer
    // rather than leaving a partial copy.
    EXPECT_EQ(-1, KLIBFileGetLine(path().c_str(), "345", small, sizeof small, 0));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
    EXPECT_EQ(std::string(sizeof small, '\0'), std::string(small, sizeof small)) << "left zeroed";
}

TEST_F(FileGetLineTest, NoMatchMissingFileAndBadParameters) {
    write_file(path(), "#smmsp:x:9:\nroot:x:0:\n");
    char buf[32];
    // The commented line never matches, so no match returns 0 with ERR_KLIB_NOT_FOUND, not -1.
    EXPECT_EQ(0, KLIBFileGetLine(path().c_str(), "smmsp", buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetLine((own_dir() + "/missing").c_str(), "a", buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    const std::string file = path();
    // A size of zero or below is refused before the file is read.
    for (int size : {0, -1}) {
        EXPECT_EQ(-1, KLIBFileGetLine(file.c_str(), "root", buf, size, 0));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
    EXPECT_EQ(-1, KLIBFileGetLine(file.c_str(), "root", nullptr, 8, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetLine(file.c_str(), nullptr, buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetLine(file.c_str(), "root", buf, sizeof buf, -2));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
