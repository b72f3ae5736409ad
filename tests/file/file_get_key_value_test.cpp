/*
 * Checks KLIBFileGetKeyValue, which finds a key=value line in a file and copies the value into the
 * caller's buffer. A table pins how a line is read: blanks are trimmed, one outer pair of quotes
 * is removed, only the first equals sign splits, comment lines are skipped, and keys are
 * case-sensitive. The result is the value's length plus its NUL. It is 0 when the chosen line has
 * no value or the key is absent, and -1 on failure. Further tests cover a null buffer, buffer
 * size, long lines and bad parameters.
 */
#include <kest/error.h>
#include <kest/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

class FileGetKeyValueTest : public ApplianceTest {
protected:
    std::string path() const { return own_dir() + "/settings.conf"; }
};

struct ReadCase {
    const char *name;
    const char *content;
    const char *key;
    int flags;
    int result;          // expected result
    const char *value;   // expected buffer when result > 0
};

// Parameter names in test output instead of raw bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// "a b" gives 4, three characters and the NUL. Two quotes or a lone blank give the empty value and
// 1, but nothing after the equals sign gives 0. With OP_FIND_LAST a later "k=" keeps the earlier
// value. Without that flag the first "k=" ends the search, so a later value is never reached.
const ReadCase kReadCases[] = {
    {"QuotedValueKeepsInnerBlank", "key=\"a b\"\n", "key", 0, 4, "a b"},
    {"BlanksAroundEqualsAndValue", "key = value   \n", "key", 0, 6, "value"},
    {"OnlyFirstEqualsSplits", "key=a=b\n", "key", 0, 4, "a=b"},
    {"QuotesInsideBlanksRemovedOnce", "key= \"x y\"  \n", "key", 0, 4, "x y"},
    {"LoneQuoteIsNotAPair", "key=\"\n", "key", 0, 2, "\""},
    {"TwoPairsLoseOnlyTheOuter", "key=\"\"v\"\"\n", "key", 0, 4, "\"v\""},
    {"TwoQuotesAreEmptyValue", "key=\"\"\n", "key", 0, 1, ""},
    {"BlankIsEmptyValue", "key= \n", "key", 0, 1, ""},
    {"QuotedKey", "\"key\"=1\n", "key", 0, 2, "1"},
    {"LeadingEqualsSkipped", "==key=v\n", "key", 0, 2, "v"},
    {"LastLineWithoutNewline", "a=1\nkey=last", "key", 0, 5, "last"},
    {"FirstOccurrenceByDefault", "k=1\nk=2\n", "k", 0, 2, "1"},
    {"LastOccurrenceOnRequest", "k=1\nk=2\n", "k", OP_FIND_LAST, 2, "2"},
    {"IndentedHashIsAKey", " #k=1\n", "#k", 0, 2, "1"},
    {"LaterValueAfterNoValueLine", "k=\nk=2\n", "k", OP_FIND_LAST, 2, "2"},
    {"NoValueLineKeepsEarlierValue", "k=1\nk=\n", "k", OP_FIND_LAST, 2, "1"},
    {"NoValue", "key=\n", "key", 0, 0, nullptr},
    {"NoValueWithoutNewline", "key=", "key", 0, 0, nullptr},
    {"BareKeyHasNoValue", "key\n", "key", 0, 0, nullptr},
    {"FirstOccurrenceWithoutValueStops", "k=\nk=2\n", "k", 0, 0, nullptr},
    {"HashCommentNeverRead", "#k=1\n", "k", 0, 0, nullptr},
    {"SemicolonCommentNeverRead", ";k=1\n", "k", 0, 0, nullptr},
    {"KeysAreCaseSensitive", "KEY=1\n", "key", 0, 0, nullptr},
    {"OtherKeyOnly", "keys=1\nke=2\n", "key", 0, 0, nullptr},
};

class FileGetKeyValueReadTest : public FileGetKeyValueTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FileGetKeyValueReadTest, ReadsLineMeaning) {
    const ReadCase &c = GetParam();
    write_file(path(), c.content);
    char buf[64];
    // Filling the buffer with 'Z' shows that the call writes the terminating NUL itself.
    std::memset(buf, 'Z', sizeof buf);
    // Clearing the error first makes the NOT_FOUND check below prove that this call set it.
    KLIBErrSet(0);
    EXPECT_EQ(c.result, KLIBFileGetKeyValue(path().c_str(), c.key, buf, sizeof buf, c.flags));
    if (c.result > 0) {
        EXPECT_STREQ(c.value, buf);
    } else {
        EXPECT_EQ(ERR_KLIB_NOT_FOUND, KLIBErrGet());
        // The error also records the source file that raised it.
        EXPECT_STREQ("file_get_key_value.cpp", KLIBErrFileGet());
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, FileGetKeyValueReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileGetKeyValueTest, NullBufferAsksForLength) {
    write_file(path(), "key=\"a b\"\n");
    // A null buffer with size 0 returns the size a buffer would need (4 for "a b" and its NUL) and
    // copies nothing.
    EXPECT_EQ(4, KLIBFileGetKeyValue(path().c_str(), "key", nullptr, 0, 0));
}

TEST_F(FileGetKeyValueTest, BufferMustHoldValueAndNul) {
    write_file(path(), "key=abc\n");
    // "abc" needs 4 bytes. An exact fit works, but one byte less fails instead of truncating.
    char exact[4];
    EXPECT_EQ(4, KLIBFileGetKeyValue(path().c_str(), "key", exact, sizeof exact, 0));
    EXPECT_STREQ("abc", exact);
    char small[3];
    EXPECT_EQ(-1, KLIBFileGetKeyValue(path().c_str(), "key", small, sizeof small, 0));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
}

TEST_F(FileGetKeyValueTest, LastValueTooLongIsReportedAfterNoValueLine) {
    // The result must never count a value the buffer does not hold.
    write_file(path(), "k=longer value\nk=\n");
    // With OP_FIND_LAST the empty "k=" keeps "longer value", which needs 13 bytes. The 4-byte
    // buffer must give -1, never a count for a value it does not hold.
    char buf[4];
    EXPECT_EQ(-1, KLIBFileGetKeyValue(path().c_str(), "k", buf, sizeof buf, OP_FIND_LAST));
    EXPECT_EQ(ERR_KLIB_BUFFER_TOO_SMALL, KLIBErrGet());
}

TEST_F(FileGetKeyValueTest, BadParametersAndMissingFile) {
    write_file(path(), "key=1\n");
    char buf[8];
    const std::string file = path();
    const char *p = file.c_str();
    EXPECT_EQ(-1, KLIBFileGetKeyValue(nullptr, "key", buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetKeyValue(p, nullptr, buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetKeyValue(p, "key", buf, sizeof buf, -1));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // A null buffer is accepted only with size 0, as in NullBufferAsksForLength.
    EXPECT_EQ(-1, KLIBFileGetKeyValue(p, "key", nullptr, 8, 0));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KLIBFileGetKeyValue((own_dir() + "/missing").c_str(), "key", buf, sizeof buf, 0));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
}

TEST_F(FileGetKeyValueTest, LongLinesAreReadWhole) {
    // A 5000-byte line before a 10000-byte value shows that neither is cut short. The result,
    // 10001, is the value plus its NUL.
    std::string value(10000, 'v');
    write_file(path(), "pad=" + std::string(5000, 'p') + "\nkey=" + value + "\n");
    std::string buf(value.size() + 1, '\0');
    EXPECT_EQ(static_cast<int>(value.size()) + 1,
              KLIBFileGetKeyValue(path().c_str(), "key", buf.data(), static_cast<int>(buf.size()), 0));
    EXPECT_EQ(value, buf.c_str());
}

}  // namespace
