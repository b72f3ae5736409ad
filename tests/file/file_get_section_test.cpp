/*
 * Checks KLIBFileGetSection, which reads the key=value lines of one "[name]" section into the
 * caller's map, growing it as needed. It returns the number of entries the map holds afterwards.
 * Entries the section does not name are kept, and keys it does name are overwritten. Reading stops
 * at the next line that starts with a bracket, so a repeated section header is never reached.
 */
#include <kest/error.h>
#include <kest/file.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>

#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::TestMap;
using kest::testing::write_file;

namespace {

class FileGetSectionTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/kestnetbkp.conf"; }
};

TEST_F(FileGetSectionTest, ReadsBodyUpToNextBracketLine) {
    write_file(path(), "[other]\nkey=other\n"
                       "[task]\n"
                       "\tkey = \"v\"\n"
                       "no equals sign\n"
                       "\n"
                       "#c=d\n"
                       "path=/a=b\n"
                       " = empty key\n"
                       "[notaheader\n"
                       "after=1\n"
                       "[task]\nsecond=1\n");
    TestMap map{{"keep", "1"}, {"key", "old"}};
    // Keep, key, #c and path give 4. The line without an equals sign, the blank line and the line
    // with an empty key add nothing. "#c" is read as a key here, and "[notaheader" ends the
    // section even without its closing bracket.
    EXPECT_EQ(4, KLIBFileGetSection(path().c_str(), "task", map.ref()));
    EXPECT_STREQ("v", SzKLIBSzHashGetValue(map.get(), "key"));
    EXPECT_STREQ("d", SzKLIBSzHashGetValue(map.get(), "#c"));
    EXPECT_STREQ("/a=b", SzKLIBSzHashGetValue(map.get(), "path"));
    EXPECT_STREQ("1", SzKLIBSzHashGetValue(map.get(), "keep"));
    EXPECT_EQ(nullptr, SzKLIBSzHashGetValue(map.get(), "after"));
    EXPECT_EQ(nullptr, SzKLIBSzHashGetValue(map.get(), "second"));
}

TEST_F(FileGetSectionTest, MissingSectionLeavesMap) {
    write_file(path(), "[Task]\na=1\n[ task]\nb=2\n");
    TestMap map{{"x", "1"}};
    // "[Task]" and "[ task]" are not section "task". The map keeps its one entry and the count is
    // 1, not a failure.
    EXPECT_EQ(1, KLIBFileGetSection(path().c_str(), "task", map.ref()));
    EXPECT_EQ(nullptr, SzKLIBSzHashGetValue(map.get(), "a"));
}

TEST_F(FileGetSectionTest, GrowsTheCallersMap) {
    std::string content = "[big]\n";
    // Sixty keys with 20-character values must make the empty map grow. The count and the last key
    // show that nothing was lost on the way.
    for (int i = 0; i < 60; ++i) content += "key" + std::to_string(i) + "=" + std::string(20, 'v') + "\n";
    write_file(path(), content);
    TestMap map{};
    EXPECT_EQ(60, KLIBFileGetSection(path().c_str(), "big", map.ref()));
    EXPECT_STREQ(std::string(20, 'v').c_str(), SzKLIBSzHashGetValue(map.get(), "key59"));
}

TEST_F(FileGetSectionTest, Failures) {
    TestMap map{};
    // With no file yet, the call fails with ERR_KLIB_OPEN. A null file, section or map reference
    // is a bad parameter.
    EXPECT_EQ(-1, KLIBFileGetSection(path().c_str(), "a", map.ref()));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetSection(nullptr, "a", map.ref()));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetSection(path().c_str(), nullptr, map.ref()));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetSection(path().c_str(), "a", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
