/*
 * Checks the kest shell quoting helpers by running their output through a real shell. shell_output
 * pipes a command through popen and collects what printf '%s' prints. Each expectation therefore
 * compares the text the command actually received with the text that went in. Plain text must pass
 * unchanged. Text full of shell syntax must arrive literally, whether placed bare with shell_word
 * or between double quotes with shell_in_quotes, and shell_format must build commands of any
 * length.
 */
#include "sdk/support/shell_arg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::file_exists;

namespace {

class ShellArgTest : public ApplianceTest {
protected:
    // What the shell makes of `command`'s output: printf '%s' shows the
    // argument exactly as the shell passed it on.
    static std::string shell_output(const std::string &command) {
        // popen hands the command to /bin/sh -c, so the quoting is judged by the shell itself
        // rather than by a model of its rules.
        FILE *pipe = ::popen(command.c_str(), "r");
        // None of the tested texts equals this string, so a failed popen shows up as an ordinary
        // mismatch.
        if (!pipe) return "<popen failed>";
        std::string output;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
        return output;
    }
};

TEST_F(ShellArgTest, OrdinaryTextStaysByteIdentical) {
    // Each text uses only letters, digits and the characters / @ . _ + , : = -, which both helpers
    // leave unquoted.
    for (const char *text : {"/volume1/upd@te", "b@ckup", "mtd_rd.gz", "/dev/mtd7", "AllLib.tgz", "a+b,c:d=e_f-g"}) {
        EXPECT_TRUE(kest::shell_is_plain(text)) << text;
        EXPECT_EQ(text, kest::shell_word(text));
        EXPECT_EQ(text, kest::shell_in_quotes(text));
    }
    // A space is plain only between double quotes.
    EXPECT_EQ("FIS Directory", kest::shell_in_quotes("FIS Directory"));
    EXPECT_EQ("RedBoot Config", kest::shell_in_quotes("RedBoot Config"));
    // The second argument selects the double-quoted context; outside quotes, a space would split
    // "FIS Directory" into two words.
    EXPECT_FALSE(kest::shell_is_plain("FIS Directory"));
    EXPECT_TRUE(kest::shell_is_plain("FIS Directory", true));
    // A word that is not plain comes back wrapped in single quotes.
    EXPECT_EQ("'/volume1/my upd'", kest::shell_word("/volume1/my upd"));
    // An empty input gives an empty result, which adds no argument at all when pasted bare into a
    // command.
    EXPECT_EQ("", kest::shell_word(""));
}

TEST_F(ShellArgTest, HostileTextReachesTheCommandLiterally) {
    // Each entry exercises a different piece of shell syntax: breaking out of quotes, both forms
    // of command substitution, variable expansion, backslashes, a lone single quote, globbing,
    // tilde expansion, word splitting, a newline, pipes and redirections, '!' and a tab.
    const std::string hostile[] = {
        "a\"; touch /tmp/pwned; \"",
        "$(touch /tmp/pwned)",
        "`touch /tmp/pwned`",
        "${HOME}$HOME",
        "back\\slash\\",
        "it's; touch /tmp/pwned",
        "'",
        "*",
        "~root",
        "two words; touch /tmp/pwned",
        "line\nbreak",
        "a|b&c>d<e",
        "!x",
        "\t",
    };
    for (const std::string &text : hostile) {
        // shell_in_quotes output is meant to sit between double quotes, so the test adds them.
        // printf '%s' adds no newline, so the output must match byte for byte.
        EXPECT_EQ(text, shell_output("printf '%s' \"" + kest::shell_in_quotes(text) + "\"")) << text;
        // shell_word output goes in bare, so it must carry its own quoting.
        EXPECT_EQ(text, shell_output("printf '%s' " + kest::shell_word(text))) << text;
        // A word stays one word even next to plain text.
        EXPECT_EQ(text + "/b@ckup", shell_output("printf '%s' " + kest::shell_word(text) + "/b@ckup")) << text;
    }
    // If any embedded touch command had run, the shell would have created this file.
    EXPECT_FALSE(file_exists("/tmp/pwned"));
}

TEST_F(ShellArgTest, FormatHasNoLengthLimit) {
    // At 5000 bytes the path is far larger than a small fixed formatting buffer, so any truncation
    // would show in the comparison.
    std::string long_path(5000, 'x');
    // Both arguments are plain text, so they appear unquoted in the expected command.
    std::string command = kest::shell_format("/bin/rm -rf %s/%s", long_path.c_str(), "b@ckup");
    EXPECT_EQ("/bin/rm -rf " + long_path + "/b@ckup", command);
    // An empty format with an empty argument yields an empty command rather than a failure.
    EXPECT_EQ("", kest::shell_format("%s", ""));
}

}  // namespace
