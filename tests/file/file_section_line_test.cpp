/*
 * Unit checks for the line classifiers: KLIBFileIsSectionLine, which recognises a header;
 * KLIBFileMatchSection, which tells whether a header names a given section; and
 * KLIBFileKeyValueFormatValid, which accepts or rejects an entry format.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

#include <cstring>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;

namespace {

class FileSectionLineTest : public ApplianceTest {};

// Both helpers pass the full string length, so the cases below test whole lines.
int is_header(const char *line) { return KLIBFileIsSectionLine(line, static_cast<int>(std::strlen(line))); }
int names(const char *line, const char *name) {
    return KLIBFileMatchSection(line, static_cast<int>(std::strlen(line)), name);
}

TEST_F(FileSectionLineTest, HeaderLines) {
    const struct {
        const char *line;
        int expected;
    } cases[] = {
        {"[global]\n", 1}, {"[global] \t\r\n\v\f", 1}, {"[]\n", 1},       {"[a] b]\n", 1},   {"[\n", 0},
        {"[", 0},          {" [global]\n", 0},         {"[global] x\n", 0}, {"global]\n", 0}, {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, is_header(c.line)) << '[' << c.line << ']';
    EXPECT_EQ(0, KLIBFileIsSectionLine(nullptr, 3));
    // With a length of 2, the closing bracket of "[a]" lies outside the line.
    EXPECT_EQ(0, KLIBFileIsSectionLine("[a]", 2)) << "only the given length counts";
}

TEST_F(FileSectionLineTest, HeaderNamesSection) {
    const struct {
        const char *line;
        const char *name;
        int expected;
    } cases[] = {
        {"[global]\n", "global", 1},  {"[global]   \n", "global", 1}, {"[global]", "global", 1},
        {"[ global]\n", "global", 0}, {"[Global]\n", "global", 0},    {" [global]\n", "global", 0},
        {"[global]x\n", "global", 0}, {"[glob]\n", "global", 0},      {"[globalx]\n", "global", 0},
        {"[]\n", "", 1},              {"[a b]\n", "a b", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, names(c.line, c.name)) << '[' << c.line << "] " << c.name;
    EXPECT_EQ(0, KLIBFileMatchSection("[global]", 7, "global")) << "only the given length counts";
    // A null line, a null name or a negative length returns -1, unlike the 0 for a non-matching
    // line.
    EXPECT_EQ(-1, KLIBFileMatchSection(nullptr, 3, "a"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileMatchSection("[a]", 3, nullptr));
    EXPECT_EQ(-1, KLIBFileMatchSection("[a]", -1, "a"));
}

TEST_F(FileSectionLineTest, EntryFormats) {
    // A null format is accepted. The other valid formats put the key's %s before '=', the value's
    // %s after it, and end with a newline.
    EXPECT_EQ(1, KLIBFileKeyValueFormatValid(nullptr));
    EXPECT_EQ(1, KLIBFileKeyValueFormatValid("%s=%s\n"));
    EXPECT_EQ(1, KLIBFileKeyValueFormatValid("\t%s=\"%s\"\n"));
    EXPECT_EQ(1, KLIBFileKeyValueFormatValid("%s = %s ;\n"));
    EXPECT_EQ(0, KLIBFileKeyValueFormatValid("%s=%s"));
    EXPECT_EQ(0, KLIBFileKeyValueFormatValid("%s %s=\n"));
    EXPECT_EQ(0, KLIBFileKeyValueFormatValid("=%s%s\n"));
    EXPECT_EQ(0, KLIBFileKeyValueFormatValid("%s=\n%s"));
    EXPECT_EQ(0, KLIBFileKeyValueFormatValid(""));
}

}  // namespace
