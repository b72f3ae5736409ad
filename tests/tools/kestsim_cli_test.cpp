// The kestsim command as a person runs it: the real binary, its output and
// exit codes, on appliance roots under /tmp of the sandbox (kestsim runs the
// updater in a sandbox of its own inside this one).
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/raii.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

// Runs kestsim on a pseudo-terminal of `columns` columns: what the screen got.
Output kestsim_on_terminal(std::vector<std::string> words, unsigned short columns) {
    // The tool's path goes first because execv below takes the program from argv[0] and gets the
    // same vector as its argument list.
    words.insert(words.begin(), KESTSIM_TOOL);
    // forkpty gives the child a terminal of 24 rows and `columns` columns, so kestsim sees a real
    // terminal of that width and can size and redraw its progress bar.
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    // forkpty returns 0 in the child, whose standard input, output and error are then the
    // terminal; the parent gets the child's pid and reads the screen through `master`.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        std::vector<char *> argv;
        // execv takes non-const pointers, but it only reads them; the strings stay alive in
        // `words` until the exec replaces the process.
        for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Output output;
    char buffer[4096];
    // The master reads EIO once the child and its descendants closed the terminal.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) output.text.append(buffer, static_cast<size_t>(n));
    ::close(master);
    // A child killed by a signal reports -1, so a crash never matches any exit code a test
    // expects.
    int status = 0;
    ::waitpid(pid, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Each test builds its appliance under /tmp, because the build tree is read-only inside the
// sandbox.
class KestsimCliTest : public ApplianceTest {
protected:
    // One fixed path serves every test; CommandLineConventions also checks that a refused create
    // leaves nothing at it.
    const std::string root = "/tmp/appliance";

    // Makes the default appliance and then a package for it, which a run needs; the asserts stop
    // only this helper, not the calling test.
    void create_and_package() {
        Output created = kestsim({"create", root});
        ASSERT_EQ(0, created.status) << created.text;
        Output packaged = kestsim({"package", root});
        ASSERT_EQ(0, packaged.status) << packaged.text;
    }
};

TEST_F(KestsimCliTest, SuccessfulRunEndsOnAReportAndItsVerdict) {
    create_and_package();
    // With --history the output also lists every progress record, each as a stage letter, a colon
    // and a percent.
    Output run = kestsim({"run", root, "--history"});
    ASSERT_EQ(0, run.status) << run.text;
    std::vector<std::string> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Verdict: UPDATED from 2.3.0.700 to 2.3.0.800", lines.back());
    EXPECT_TRUE(run.has("Exit code 0: success")) << run.text;
    // The columns are device, partition, backed up, then the erase, write and verify counts, then
    // the state now: the kernel was written once, while the boot loader was backed up and never
    // touched.
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\nmtd1 zImage +yes +1 +1 +1 +new\n"))) << run.text;
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\nmtd0 RedBoot +yes +0 +0 +0 +old\n"))) << run.text;
    // The raw system log stays in the file the report names.
    EXPECT_FALSE(run.has("Congratulation")) << run.text;
    EXPECT_TRUE(run.has("full log: " + root + "/sim/kestsim/run.log"));
    EXPECT_TRUE(read_file(root + "/sim/kestsim/run.log").find("Congratulation") != std::string::npos);
    EXPECT_LT(lines.size(), 300u);  // the history is most of it

    // Every record in the order written: the backup's one step per FIS
    // entry (up to 65 with eight entries), the write from 60 to 100, and the
    // final record of success.
    std::vector<std::string> history;
    // Only whole lines such as "P:35" or "R:0" count as records; the rest of the report is
    // skipped.
    for (const std::string &line : lines)
        if (std::regex_match(line, std::regex("[APCR]:-?[0-9]+"))) history.push_back(line);
    // After P:65 the percent drops back to P:60, because the backup ends at 65 and the write
    // starts at 60.
    const std::vector<std::string> start = {"A:0",  "A:10", "A:100", "P:0",  "P:10", "P:20", "P:30", "P:35",
                                            "P:40", "P:45", "P:50",  "P:55", "P:60", "P:65", "P:60"};
    const std::vector<std::string> end = {"P:100", "C:0", "C:100", "R:0"};
    // A strict greater-than requires at least one write record between the fixed start and end,
    // and it also keeps the slices below inside the vector.
    ASSERT_GT(history.size(), start.size() + end.size());
    // The sizes are cast to a signed type because iterator offsets are signed.
    EXPECT_EQ(start, std::vector<std::string>(history.begin(), history.begin() + static_cast<long>(start.size())));
    EXPECT_EQ(end, std::vector<std::string>(history.end() - static_cast<long>(end.size()), history.end()));
    // The records between the fixed start and end must all be of the write stage and never fall:
    // P:60, P:70, P:70 passes, but P:70 followed by P:65 fails.
    int last = 60;
    for (size_t i = start.size(); i + end.size() < history.size(); ++i) {
        ASSERT_EQ('P', history[i][0]) << history[i];
        int percent = std::stoi(history[i].substr(2));
        EXPECT_GE(percent, last) << "record " << i;
        last = percent;
    }
    // The history file must hold exactly the printed records, in order, each followed by a
    // newline.
    EXPECT_EQ(read_file(root + "/sim/kestsim/progress.history"),
              [&] {
                  std::string all;
                  for (const std::string &record : history) all += record + "\n";
                  return all;
              }());

    // The same package again: the appliance has that build now.
    Output again = kestsim({"run", root});
    // Exit code 10 means the package holds the build the appliance already has.
    EXPECT_EQ(10, again.status);
    EXPECT_TRUE(again.has("Cause: the appliance already has build 800")) << again.text;
    EXPECT_TRUE(again.has("Flash: untouched")) << again.text;
    EXPECT_EQ("Verdict: NOTHING TO DO, the appliance already has build 800; the flash is untouched",
              again.lines().back());
    // The refused run changed nothing: inspect still shows the update's changes.
    Output inspected = kestsim({"inspect", root});
    EXPECT_TRUE(std::regex_search(inspected.text, std::regex("mtd1 \\[zImage\\] +new +"))) << inspected.text;

}

TEST_F(KestsimCliTest, CreateSaysWhatItMadeAndRefusesABuildThatIsNoNumber) {
    Output created = kestsim({"create", root, "--build", "650"});
    ASSERT_EQ(0, created.status) << created.text;
    EXPECT_EQ("Created a simulated appliance at " + root + ": build 2.3.0.650, FIS flash", created.lines().back());
    // Each value must exit with 2 and leave no root behind: text, a sign, exponent notation, zero
    // and the empty string all fail the rule that a build is a number from 1 up.
    for (const char *build : {"abc", "-5", "1e3", "0", ""}) {
        SCOPED_TRACE(build);
        Output refused = kestsim({"create", root + "-bad", "--build", build});
        EXPECT_EQ(2, refused.status) << refused.text;
        EXPECT_TRUE(refused.has("--build: a build number from 1 up")) << refused.text;
        EXPECT_FALSE(fs::exists(root + "-bad"));
    }
}

TEST_F(KestsimCliTest, OverallBarFitsSixtyColumnsAndNeverGoesBack) {
    create_and_package();
    Output screen = kestsim_on_terminal({"run", root}, 60);
    ASSERT_EQ(0, screen.status) << screen.text;
    std::vector<int> overall;
    std::vector<std::string> stages;
    // Group 1 is the overall percent and group 2 is the stage name; the stage's own percent after
    // it is only matched.
    static const std::regex bar("^\\[[#.]+\\] +([0-9]+)%  ([a-z ]+) [0-9]+%$");
    size_t start = 0;
    // Terminal output redraws with carriage returns, so the text is split at both \r and \n;
    // running to size() inclusive also checks the last piece, which has no terminator.
    for (size_t i = 0; i <= screen.text.size(); ++i) {
        if (i < screen.text.size() && screen.text[i] != '\r' && screen.text[i] != '\n') continue;
        std::string piece = screen.text.substr(start, i - start);
        start = i + 1;
        // A redrawn line can start with the ANSI erase-to-end-of-line sequence, which has to go
        // before the match.
        if (piece.rfind("\033[K", 0) == 0) piece.erase(0, 3);
        std::smatch match;
        if (!std::regex_match(piece, match, bar)) continue;
        // Staying under 60 characters keeps the bar from wrapping on a 60-column screen.
        EXPECT_LT(piece.size(), 60u) << piece;
        overall.push_back(std::stoi(match[1]));
        // A stage is added only when it differs from the last one seen, so the list records the
        // order of stage changes; a stage that came back would appear twice and fail the check
        // below.
        if (stages.empty() || stages.back() != match[2]) stages.push_back(match[2]);
    }
    ASSERT_GT(overall.size(), 10u) << screen.text;
    // A sorted list of overall percents means the bar never moved backwards.
    EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));
    EXPECT_EQ(100, overall.back());
    EXPECT_EQ((std::vector<std::string>{"analysing", "backing up", "writing", "migrating", "finishing"}), stages);
}

TEST_F(KestsimCliTest, BarShowsTheRollback) {
    create_and_package();
    // The fault fails the erase of mtd2 on attempts 1, 2 and 3, so the write gives up; exit 20
    // means it rolled back.
    Output run = kestsim({"run", root, "--fault", "fail mtd2 erase errno 5 attempts 1 2 3"});
    ASSERT_EQ(20, run.status) << run.text;
    std::vector<std::string> bars;
    for (const std::string &line : run.lines())
        if (line.rfind("[", 0) == 0) bars.push_back(line.substr(line.find(']') + 1));
    ASSERT_GE(bars.size(), 3u) << run.text;
    EXPECT_TRUE(std::regex_match(bars[bars.size() - 2], std::regex(" +[0-9]+%  rolling back"))) << run.text;
    EXPECT_TRUE(std::regex_match(bars.back(), std::regex(" +[0-9]+%  writing failed, rolled back"))) << run.text;
}

TEST_F(KestsimCliTest, DiskOnChipTableCountsTheWrites) {
    Output created = kestsim({"create", root, "--msys"});
    ASSERT_EQ(0, created.status) << created.text;
    Output packaged = kestsim({"package", root});
    ASSERT_EQ(0, packaged.status) << packaged.text;
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    // On this flash zImage counts no erase and no verify, only one write; vendor stays untouched
    // and old.
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\nmtd1 zImage +yes +0 +1 +0 +new\n"))) << run.text;
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\nmtd4 vendor +yes +0 +0 +0 +old\n"))) << run.text;
}

TEST_F(KestsimCliTest, TornPartitionFailsTheAudit) {
    create_and_package();
    // Every write to rd.gz reads back damaged: the write fails three times
    // and the rollback cannot put the old bytes back either (code 25).
    write_file(root + "/sim/flash/faults", "corrupt mtd2 offset 0x100 erases 100\n");
    Output run = kestsim({"run", root});
    EXPECT_EQ(25, run.status) << run.text;
    // Each count of 3 to 9 shows that the write retried and the rollback then tried again.
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\nmtd2 rd.gz +yes +[3-9] +[3-9] +[3-9] +torn\n"))) << run.text;
    EXPECT_EQ("Verdict: FAILED, and the flash is torn: kestsim inspect lists the partitions", run.lines().back());

    Output inspect = kestsim({"inspect", root});
    // inspect exits with 1 while a partition is torn, and still reports the installed and package
    // versions.
    EXPECT_EQ(1, inspect.status) << inspect.text;
    EXPECT_TRUE(std::regex_search(inspect.text, std::regex("mtd2 \\[rd.gz\\] +torn"))) << inspect.text;
    EXPECT_TRUE(inspect.has("mtd2 [rd.gz] is torn")) << inspect.text;
    EXPECT_TRUE(inspect.has("Installed version: 2.3.0.700; package version: 2.3.0.800")) << inspect.text;
}

TEST_F(KestsimCliTest, PackageDirectoryOutsideAVolumeIsRefused) {
    ASSERT_EQ(0, kestsim({"create", root}).status);
    // The link points from inside volume1 to /etc, so a path that starts under volume1 can resolve
    // outside it.
    fs::create_directory_symlink(root + "/etc", root + "/volume1/escape");
    write_file(root + "/etc/keep", "kept\n");
    // Each directory, whether it is outside volume1, climbs out with "..", is relative, or passes
    // through the link, must be refused by both package and run with code 2.
    for (const char *dir : {"/", "/etc", "/volume1", "/volume1/../etc", "volume1/upd@te", "/volume1/escape/pkg"}) {
        for (const char *command : {"package", "run"}) {
            Output refused = kestsim({command, root, "--dir", dir});
            EXPECT_EQ(2, refused.status) << command << " --dir " << dir << "\n" << refused.text;
            EXPECT_TRUE(refused.has("refusing package directory")) << refused.text;
        }
    }
    // The refusals must not write into or remove anything under /etc or /etc.defaults.
    EXPECT_EQ("kept\n", read_file(root + "/etc/keep"));
    EXPECT_TRUE(fs::is_directory(root + "/etc.defaults"));
    // A directory that really lies in volume1 is accepted.
    EXPECT_EQ(0, kestsim({"package", root, "--dir", "/volume1/other"}).status);
}

TEST_F(KestsimCliTest, CommandLineConventions) {
    Output version = kestsim({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_TRUE(version.has("kestsim ")) << version.text;
    Output help = kestsim({"run", "--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(help.has("--timeout SECONDS")) << help.text;
    // run's help lists only run's options; --edition belongs to create.
    EXPECT_FALSE(help.has("--edition")) << help.text;

    // No command, an unknown command, an unknown edition and an unknown option are all usage
    // errors, code 2.
    EXPECT_EQ(2, kestsim({}).status);
    EXPECT_EQ(2, kestsim({"frobnicate", root}).status);
    EXPECT_EQ(2, kestsim({"create", root, "--edition", "big"}).status);
    EXPECT_EQ(2, kestsim({"create", root, "--uptime"}).status);
    // A failed create leaves nothing behind.
    EXPECT_FALSE(fs::exists(root));
    Output bad_flash = kestsim({"create", root, "--flash", "/nonexistent"});
    EXPECT_NE(0, bad_flash.status);
    EXPECT_FALSE(fs::exists(root));

    // Options before or after the root.
    ASSERT_EQ(0, kestsim({"create", "--edition", "lumo", root}).status);
    // The lumo edition's geometry puts the FIS directory on mtd5.
    EXPECT_NE(std::string::npos, read_file(root + "/sim/flash/geometry").find("fis mtd5"));  // the lumo flash
    Output package = kestsim({"package", "--build", "801", root});
    ASSERT_EQ(0, package.status) << package.text;
    EXPECT_TRUE(package.has("buildnumber=\"801\"")) << package.text;
    EXPECT_FALSE(std::regex_search(package.text, std::regex("\\b1 bytes\\b")));

    // A second run while one holds the root is refused.
    {
        // While this descriptor holds an exclusive flock on the root's run lock, a run must exit
        // with 1 and name the other run.
        UniqueFd held(::open((root + "/sim/kestsim/run.lock").c_str(), O_RDWR | O_CREAT, 0644));
        ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));
        Output busy = kestsim({"run", root});
        EXPECT_EQ(1, busy.status);
        EXPECT_TRUE(busy.has("another kestsim run is updating this appliance root")) << busy.text;
    }
}

// The uptime rule reads the simulated uptime: an "errno N" answer and a
// file the kernel cannot read both end the run with code 24, never an abort.
TEST_F(KestsimCliTest, UptimeStateFileAnswersErrnoOrSaysWhatIsWrong) {
    ASSERT_EQ(0, kestsim({"create", root, "--build", "300"}).status);
    ASSERT_EQ(0, kestsim({"package", root}).status);
    for (const char *uptime : {"errno 5\n", "soon\n", "errno five\n"}) {
        write_file(root + "/sim/kernel/uptime", uptime);
        Output run = kestsim({"run", root});
        EXPECT_EQ(24, run.status) << uptime << run.text;
        std::string log = read_file(root + "/sim/kestsim/run.log");
        // The log must quote the file's content only when that content is not a well-formed errno
        // answer; "errno five" counts as unreadable.
        EXPECT_EQ(std::string(uptime) != "errno 5\n", log.find("/sim/kernel/uptime holds [") != std::string::npos)
            << uptime << log;
        // The C++ runtime prints "terminate called" when an uncaught exception ends a process, so
        // its absence shows the run ended without aborting.
        EXPECT_EQ(std::string::npos, log.find("terminate called")) << log;
    }
}

TEST_F(KestsimCliTest, SandboxRunnerGivesUsage) {
    Output help = run_program({KEST_SANDBOX_SCRIPT, "--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(help.has("kest-sandbox --root DIR")) << help.text;
    Output missing = run_program({KEST_SANDBOX_SCRIPT, "--root"});
    EXPECT_EQ(2, missing.status);
    EXPECT_TRUE(missing.has("kest-sandbox: --root needs a value")) << missing.text;
    // "unbound variable" is the shell's own error for an unset variable; the script must give its
    // own message instead.
    EXPECT_FALSE(missing.has("unbound variable")) << missing.text;
}

}  // namespace
}  // namespace kest::testing

namespace kest::testing {
namespace {

TEST(TestProgramHintTest, OutsideTheSandboxATestProgramPrintsACommandThatRunsIt) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // env -u removes KEST_SANDBOX_ROOT, so this same test program starts as if it were outside the
    // sandbox; the filter -* selects no tests.
    Output refused = run_program({"/usr/bin/env", "-u", "KEST_SANDBOX_ROOT", self, "--gtest_filter=-*"});
    ASSERT_EQ(2, refused.status) << refused.text;
    std::vector<std::string> lines = refused.lines();
    // The program prints two lines, the second being the command to use; it is split on whitespace
    // into words.
    ASSERT_EQ(2u, lines.size()) << refused.text;
    std::vector<std::string> words;
    std::istringstream hint(lines[1]);
    for (std::string word; hint >> word;) words.push_back(word);
    ASSERT_GT(words.size(), 4u) << lines[1];
    // Each word that is not an option must be an absolute path, so the command works from any
    // directory.
    for (const std::string &word : words)
        if (word.rfind("--", 0) != 0) {
            EXPECT_EQ('/', word[0]) << word << " in " << lines[1];
        }
    // The build tree is read-only in here: the fresh roots go under /tmp.
    auto fresh = std::find(words.begin(), words.end(), "--fresh");
    ASSERT_NE(words.end(), fresh);
    *(fresh + 1) = "/tmp/hint";
    words.push_back("--gtest_filter=-*");
    // Rerun with the hint's own words and a /tmp root, the program must start and exit with 0.
    Output run = run_program(words);
    EXPECT_EQ(0, run.status) << run.text;
}

}  // namespace
}  // namespace kest::testing
