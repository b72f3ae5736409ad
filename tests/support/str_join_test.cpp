/*
 * Tests KLIBStrJoin, which joins the non-null strings of an array with a separator. The result
 * goes into a caller buffer passed by pointer together with its size. A null buffer with size 0
 * gets a new allocation sized to the text. A buffer large enough is kept and cleared, and a
 * smaller one is replaced, with the size updated to what was needed. Bad arguments, or nothing to
 * join, return -1, set ERR_KLIB_BAD_PARAMETER and log one LOG_ERR message, which the kest::log
 * capture lets the tests inspect.
 */
#include <kest/error.h>
#include <kest/str.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;

namespace {

class StrJoinTest : public ApplianceTest {};

// items may hold nullptr entries; the count passed is items.size(), so those entries are counted.
struct JoinCase {
    std::vector<const char *> items;
    const char *sep;
    const char *expected;
};

TEST_F(StrJoinTest, JoinsNonNullElements) {
    // Null items are skipped along with their separator, so {"a", nullptr, "b"} with ", " gives
    // "a, b". Empty strings still count: three of them joined by "," give ",,".
    const JoinCase cases[] = {
        {{"a", nullptr, "b"}, ", ", "a, b"},
        {{"x"}, ",", "x"},
        {{nullptr, "a", nullptr}, ",", "a"},
        {{"", "", ""}, ",", ",,"},
        {{"a", "b", "c"}, "", "abc"},
        {{""}, ",", ""},
        {{"share1", "share 2", "photo"}, "<->", "share1<->share 2<->photo"},
    };
    for (const JoinCase &c : cases) {
        // A null buffer with size 0 asks KLIBStrJoin to allocate one; the test releases it with
        // std::free.
        char *buffer = nullptr;
        int size = 0;
        EXPECT_EQ(0, KLIBStrJoin(c.items.data(), static_cast<int>(c.items.size()), c.sep, &buffer, &size));
        ASSERT_NE(nullptr, buffer);
        EXPECT_STREQ(c.expected, buffer);
        // A new buffer's size is reported as the text length plus its NUL.
        EXPECT_EQ(static_cast<int>(std::strlen(c.expected)) + 1, size) << "a new buffer is sized to the text";
        std::free(buffer);
    }
}

TEST_F(StrJoinTest, ExactlySizedBufferTakesNoSeparatorPastTheText) {
    // A trailing separator written and cut off afterwards would overrun a
    // buffer sized for the text.
    const char *items[] = {"ab", "cd"};
    const char *sep = "----------";
    // 2 + 10 + 2 + 1 = 15 bytes hold exactly "ab----------cd" and its NUL; writing a separator
    // after "cd" would need 10 more.
    int size = 2 + 10 + 2 + 1;
    char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    EXPECT_EQ(0, KLIBStrJoin(items, 2, sep, &buffer, &size));
    EXPECT_STREQ("ab----------cd", buffer);
    EXPECT_EQ(15, size);
    std::free(buffer);
}

TEST_F(StrJoinTest, ReusesOrEnlargesTheCallersBuffer) {
    const char *items[] = {"alpha", "beta"};
    int size = 64;
    char *buffer = static_cast<char *>(std::malloc(64));
    // Filling all 64 bytes with 'z' lets the check on buffer[63] show that the whole buffer was
    // zeroed, not only up to the text's NUL.
    std::memset(buffer, 'z', 64);
    char *original = buffer;
    EXPECT_EQ(0, KLIBStrJoin(items, 2, ",", &buffer, &size));
    EXPECT_EQ(original, buffer) << "a large enough buffer is kept";
    EXPECT_EQ(64, size);
    EXPECT_STREQ("alpha,beta", buffer);
    EXPECT_EQ('\0', buffer[63]) << "the whole buffer is cleared";

    const char *longer[] = {"a much longer first element", "and a second one", "and a third"};
    // The joined text is 60 characters plus a NUL, which still fits in 64 bytes, so the buffer and
    // its size stay the same.
    EXPECT_EQ(0, KLIBStrJoin(longer, 3, " | ", &buffer, &size));
    EXPECT_STREQ("a much longer first element | and a second one | and a third", buffer);
    EXPECT_EQ(64, size) << "61 bytes still fit";

    // 100 ten-character items with 99 commas make 1099 characters, which need 1100 bytes and force
    // the buffer to be enlarged.
    const char *many[100];
    std::string expected;
    for (const char *&item : many) item = "0123456789";
    for (int i = 0; i < 100; ++i) expected += i ? ",0123456789" : "0123456789";
    EXPECT_EQ(0, KLIBStrJoin(many, 100, ",", &buffer, &size));
    EXPECT_EQ(expected, buffer);
    EXPECT_EQ(static_cast<int>(expected.size()) + 1, size) << "an enlarged buffer records the needed size";
    std::free(buffer);
}

TEST_F(StrJoinTest, BadParametersAreLogged) {
    const char *items[] = {"a"};
    char *none = nullptr;
    int size = 0;
    char small[4];
    char *given = small;
    int zero = 0;
    int negative = -1;
    // Each call has exactly one bad argument: a null array, a count of 0 or -1, a null separator,
    // a null buffer pointer, a null size pointer, or a non-null buffer with size 0 or -1.
    struct Call {
        const char *const *array;
        int count;
        const char *sep;
        char **buffer;
        int *size;
    } calls[] = {
        {nullptr, 1, ",", &none, &size}, {items, 0, ",", &none, &size},  {items, -1, ",", &none, &size},
        {items, 1, nullptr, &none, &size}, {items, 1, ",", nullptr, &size}, {items, 1, ",", &none, nullptr},
        {items, 1, ",", &given, &zero},   {items, 1, ",", &given, &negative},
    };
    for (const Call &c : calls) {
        // Clearing the capture lets each call be checked for exactly one logged message.
        kest::log::clear_captured();
        KLIBErrSet(0);
        EXPECT_EQ(-1, KLIBStrJoin(c.array, c.count, c.sep, c.buffer, c.size));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
        // ASSERT stops this iteration before captured()[0] is read from an empty capture.
        ASSERT_EQ(1u, kest::log::captured().size());
        EXPECT_EQ(LOG_ERR, kest::log::captured()[0].priority);
        // rfind with position 0 equals 0 only when the message starts with the "str_join.cpp:"
        // prefix.
        EXPECT_EQ(0u, kest::log::captured()[0].text.rfind("str_join.cpp:", 0));
        EXPECT_TRUE(kest::log::captured_contains(" Bad parameters!!"));
    }
    // Failed calls leave the caller's buffer pointers as they were: none stays null and given
    // still points at small.
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(small, given);
}

TEST_F(StrJoinTest, NothingToJoinIsLogged) {
    const char *nulls[] = {nullptr, nullptr};
    const char *empties[] = {"", ""};
    char *buffer = nullptr;
    int size = 0;
    // Every item is null, so there is nothing to join and the call fails.
    EXPECT_EQ(-1, KLIBStrJoin(nulls, 2, ",", &buffer, &size));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains(" The input array is empty!!"));
    kest::log::clear_captured();
    // Two empty texts with an empty separator are reported the same way as all-null items.
    EXPECT_EQ(-1, KLIBStrJoin(empties, 2, "", &buffer, &size)) << "empty texts with an empty separator";
    EXPECT_TRUE(kest::log::captured_contains(" The input array is empty!!"));
    // No failed call allocated a buffer.
    EXPECT_EQ(nullptr, buffer);
}

}  // namespace
