/*
 * Tests KLIBSzHashToFile, which writes an optional '[name]' header to an open FILE and then each
 * entry of a string hash map through a printf-style format. The written order follows the map's
 * slots, not insertion order, which the keys from make_abc are chosen to show.
 */
#include <kest/error.h>
#include <kest/file.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/appliance.hpp"
#include "file/file_test_util.hpp"
#include "sdk/support/raii.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::kTabbedEntry;
using kest::testing::make_abc;
using kest::testing::TestMap;
using kest::testing::write_file;

namespace {

class SzHashToFileTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/kestnetbkp.conf"; }
};

TEST_F(SzHashToFileTest, WritesHeaderAndEntriesInSlotOrder) {
    TestMap map = make_abc();
    const struct {
        const char *name;
        const KLIBSzHash *hash;
        const char *fmt;
        const char *expected;
    } cases[] = {
        {"set", map.get(), nullptr, "[set]\na=1\nc=3\nb=2\n"},
        {"set", map.get(), kTabbedEntry, "[set]\n\ta=\"1\"\n\tc=\"3\"\n\tb=\"2\"\n"},
        {nullptr, map.get(), nullptr, "a=1\nc=3\nb=2\n"},
        {"set", nullptr, nullptr, "[set]\n"},
    };
    // Each case reopens the file with "w" and closes it in the inner scope before reading, so the
    // output is flushed and the previous case's output is truncated.
    for (const auto &c : cases) {
        {
            kest::UniqueFile out(std::fopen(path().c_str(), "w"));
            // A null format gives key=value lines, a null name omits the header, and a null hash
            // writes only the header.
            ASSERT_EQ(0, KLIBSzHashToFile(out.get(), c.name, c.hash, c.fmt));
        }
        EXPECT_EQ(c.expected, read_file(path()));
    }
}

TEST_F(SzHashToFileTest, RefusesInvalidFormat) {
    TestMap map = make_abc();
    kest::UniqueFile out(std::fopen(path().c_str(), "w"));
    // A format not shaped like kTabbedEntry is refused with ERR_KLIB_BAD_PARAMETER, and so is a
    // null FILE.
    EXPECT_EQ(-1, KLIBSzHashToFile(out.get(), "set", map.get(), "%s %s\n"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBSzHashToFile(nullptr, "set", map.get(), nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
