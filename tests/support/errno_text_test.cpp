/*
 * Checks kest::errno_text and the kest_syslog wrapper against the C library. The three
 * kernel-internal codes 524, 512 and 515 get a name and a sentence, and every other number falls
 * back to strerror's text, including 520, which no kernel code uses. The logging cases check that
 * %m expands to the same text, that %% stays a literal percent, that other arguments are still
 * formatted, and that errno is the same after the call.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/appliance.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/log.hpp"

using kest::testing::ApplianceTest;

namespace {

class ErrnoTextTest : public ApplianceTest {};

TEST_F(ErrnoTextTest, KernelInternalCodesAreNamedAndTheRestAreTheCLibrarys) {
    struct Case {
        int error;
        const char *expected;  // null: strerror's text
    } cases[] = {
        {524, "ENOTSUPP: operation not supported (kernel-internal)"},
        {512, "ERESTARTSYS: system call to be restarted (kernel-internal)"},
        {515, "ENOIOCTLCMD: no such request (kernel-internal)"},
        {EOPNOTSUPP, nullptr},
        {ENOTTY, nullptr},
        {EIO, nullptr},
        {520, nullptr},  // no kernel code has this number
    };
    for (const Case &c : cases) {
        // A null expectation means the text must match strerror exactly, so EOPNOTSUPP keeps the C
        // library's wording while 524 does not.
        EXPECT_EQ(c.expected ? std::string(c.expected) : std::string(std::strerror(c.error)),
                  kest::errno_text(c.error))
            << c.error;
    }
}

TEST_F(ErrnoTextTest, LogSpellsOutPercentMWithTheNameAndKeepsErrno) {
    struct Case {
        int error;
        const char *format;
        std::string expected;
    } cases[] = {
        {524, "lock failed: %m", "lock failed: ENOTSUPP: operation not supported (kernel-internal)"},
        {EIO, "read: %m (%d)", std::string("read: ") + std::strerror(EIO) + " (7)"},
        {524, "100%% done, %m", "100% done, ENOTSUPP: operation not supported (kernel-internal)"},
        {524, "literal %%m", "literal %m"},
    };
    for (const Case &c : cases) {
        kest::log::clear_captured();
        // errno is set right before the call so that %m reads this case's value.
        errno = c.error;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
        // The format comes from the table and some formats use no argument, so the warnings are
        // silenced; the 7 feeds %d in the second case.
        kest_syslog(LOG_ERR, c.format, 7);
#pragma GCC diagnostic pop
        EXPECT_EQ(c.error, errno) << c.format;
        ASSERT_EQ(1u, kest::log::captured().size());
        EXPECT_EQ(c.expected, kest::log::captured().front().text);
        // No expansion may reach the C library's fallback wording for a number it has no name for.
        EXPECT_FALSE(kest::log::captured_contains("Unknown error"));
    }
}

}  // namespace
