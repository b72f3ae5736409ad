/*
 * Tests the growable-buffer helper in its C++ form kest::check_and_realloc and its C form
 * KESTCheckAndRealloc, plus KLIBReallocOrFree. A buffer travels with its recorded size. A null
 * buffer is allocated zero-filled to the need, a large enough buffer is left alone, and a smaller
 * one grows with its content kept. The caller frees the result with std::free.
 */
#include <kest/error.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/appliance.hpp"
#include "sdk/support/check_and_realloc.hpp"

using kest::testing::ApplianceTest;

namespace {

class GrowableBufferTest : public ApplianceTest {};

TEST_F(GrowableBufferTest, NullBufferIsAllocatedZeroFilled) {
    char *buffer = nullptr;
    int size = 0;
    ASSERT_EQ(0, kest::check_and_realloc(buffer, size, 64));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(64, size);
    for (int i = 0; i < 64; ++i) EXPECT_EQ('\0', buffer[i]) << i;
    std::free(buffer);
}

TEST_F(GrowableBufferTest, GrowsOnlyWhenTooSmallAndKeepsContent) {
    void *buffer = nullptr;
    int size = 0;
    ASSERT_EQ(0, KESTCheckAndRealloc(&buffer, &size, 8));
    std::memcpy(buffer, "content", 8);
    void *before = buffer;
    // A smaller need changes neither the pointer nor the recorded size.
    EXPECT_EQ(0, KESTCheckAndRealloc(&buffer, &size, 4));
    EXPECT_EQ(before, buffer);
    EXPECT_EQ(8, size) << "a large enough buffer keeps its recorded size";

    EXPECT_EQ(0, KESTCheckAndRealloc(&buffer, &size, 4096));
    EXPECT_EQ(4096, size);
    EXPECT_STREQ("content", static_cast<char *>(buffer));
    std::free(buffer);
}

TEST_F(GrowableBufferTest, BadParameters) {
    void *held = std::malloc(16);
    struct Case {
        const char *what;
        void **buffer;
        int *size;
        int need;
    };
    void *buffer = held;
    void *none = nullptr;
    int zero = 0;
    int sixteen = 16;
    int negative = -4;
    // Refused cases: null references, a need of 0 or less, and a non-null buffer whose recorded
    // size is 0 or negative. Each one sets code 0x0D00.
    const Case cases[] = {
        {"null size reference", &buffer, nullptr, 8},
        {"null buffer reference", nullptr, &sixteen, 8},
        {"need 0", &buffer, &sixteen, 0},
        {"negative need", &none, &zero, -1},
        {"buffer recorded as empty", &buffer, &zero, 8},
        {"buffer recorded negative", &buffer, &negative, 8},
    };
    for (const Case &c : cases) {
        // The code is cleared first, so each case must set it itself.
        KLIBErrSet(0);
        EXPECT_EQ(-1, KESTCheckAndRealloc(c.buffer, c.size, c.need)) << c.what;
        EXPECT_EQ(0x0D00, KLIBErrGet()) << c.what;
    }
    EXPECT_EQ(held, buffer) << "a refused call leaves the buffer alone";
    EXPECT_EQ(nullptr, none);
    std::free(held);
}

TEST_F(GrowableBufferTest, ReallocOrFree) {
    auto *block = static_cast<char *>(KLIBReallocOrFree(nullptr, 4));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "abc", 4);
    // Grows the 4-byte block to 65536 bytes and keeps its content.
    block = static_cast<char *>(KLIBReallocOrFree(block, 1 << 16));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("abc", block);
    // Size 0 releases the block (the leak checker would see it otherwise).
    EXPECT_EQ(nullptr, KLIBReallocOrFree(block, 0));
    EXPECT_EQ(nullptr, KLIBReallocOrFree(nullptr, 0));
}

}  // namespace
