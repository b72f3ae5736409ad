// kestsim gate: its judge on hand-made cells, its matrix, and the command
// as an engineer runs it (results read back, shards merged, bad input).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "tools/kestsim/gate.hpp"
#include "tools/kestsim/gate_results.hpp"
#include "tools/kestsim/json_value.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

namespace gate = kest::kestsim::gate;

// Builds a finished run that exited with `status` and reports `overall`. Both mtd1 and mtd2 get
// the same state, so every partition is whole unless a case changes one afterwards.
gate::RunLook finished(int status, const std::string &overall) {
    gate::RunLook look;
    look.status = status;
    look.overall = overall;
    // A single partition is never "mixed", so a mixed run starts with both partitions "old". For
    // example, finished(20, "mixed") gives mtd1=old and mtd2=old; the torn case then changes mtd2
    // by hand.
    const std::string state = overall == "mixed" ? "old" : overall;
    look.flash = {{"mtd1", state}, {"mtd2", state}};
    return look;
}

// Table-driven test of `gate::judge`. Each case gives the run, its re-runs, whether it is the
// clean cell, and whether the package carries a boot loader. It also gives a substring that one of
// the findings must contain, or nullptr when the verdict must hold.
TEST(GateJudgeTest, EachBrokenPromiseIsFoundAndASoundCellHolds) {
    struct Case {
        const char *what;
        gate::RunLook run;
        std::vector<gate::RunLook> reruns;
        bool clean_cell, carries_boot_loader;
        const char *finding;  // nullptr: the cell holds
    };
    // Exit 20 claims a rollback, but mtd2 is left torn, so the judge must name mtd2 and the exit
    // code.
    gate::RunLook torn = finished(20, "mixed");
    torn.flash["mtd2"] = "torn";
    gate::RunLook boot = finished(0, "new");
    // The same look is used twice: it fails when the package has no boot loader, and holds when
    // `carries_boot_loader` is true.
    boot.boot_loader_touched = true;
    gate::RunLook config = finished(0, "new");
    config.config_as_clean = false;
    gate::RunLook left = finished(20, "old");
    left.left_behind = {"/tmp/kest-update.abc"};
    gate::RunLook audit = finished(20, "mixed");
    audit.audit = {"mtd7 [FIS directory] lists zImage at 0x20000, the flash holds it elsewhere"};
    // A killed run has status -1. Its outcome is judged through the re-runs passed beside it, not
    // through its own exit.
    gate::RunLook killed = finished(-1, "mixed");
    killed.killed = true;
    // Exit 26 with `refused_before_start` is only an error on the clean cell. There the package
    // must actually update, so a plain exit 20 rollback on the clean cell is flagged the same way.
    gate::RunLook refused = finished(26, "old");
    refused.refused_before_start = true;
    const Case cases[] = {
        {"a clean update", finished(0, "new"), {}, true, false, nullptr},
        {"a rollback that holds the old firmware", finished(20, "old"), {}, false, false, nullptr},
        {"a false success", finished(0, "old"), {}, false, false, "does not tell the truth"},
        {"a false rollback", finished(20, "new"), {}, false, false, "does not tell the truth"},
        {"a torn partition after a rollback claim", torn, {}, false, false, "mtd2 is torn after exit 20"},
        {"a mixed flash after a rollback claim", finished(17, "mixed"), {}, false, false, "mixes old and new"},
        {"the audit's problems", audit, {}, false, false, "audit: mtd7"},
        {"a touched boot loader", boot, {}, false, false, "boot loader"},
        {"a boot loader the package carries", boot, {}, false, true, nullptr},
        {"a changed configuration", config, {}, false, false, "configuration differs"},
        {"a temporary folder left", left, {}, false, false, "left behind /tmp/kest-update.abc"},
        {"a clean run refused", refused, {}, true, false, "does not serve this appliance"},
        {"a clean run that failed", finished(20, "old"), {}, true, false, "does not serve this appliance"},
        {"a kill the re-run completes", killed, {finished(0, "new")}, false, false, nullptr},
        {"a kill the re-run only puts back", killed, {finished(20, "old")}, false, false, "did not complete"},
        {"a kill whose re-run lies", killed, {finished(0, "old")}, false, false, "re-run 1: exit 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gate::Verdict verdict = gate::judge(c.run, c.reruns, c.clean_cell, c.carries_boot_loader);
        // A nullptr finding means the verdict must hold. On failure, the first finding is printed
        // to show why.
        if (!c.finding) {
            EXPECT_TRUE(verdict.holds()) << verdict.findings.front();
            continue;
        }
        // ASSERT stops the case here, so the substring search below only runs on a failing
        // verdict. The findings are joined with newlines so the expected text may appear in any of
        // them.
        ASSERT_FALSE(verdict.holds());
        std::string all;
        for (const std::string &finding : verdict.findings) all += finding + "\n";
        EXPECT_NE(std::string::npos, all.find(c.finding)) << all;
    }
}

// `default_builds(p)` picks installed builds below package build p: sorted, without duplicates,
// ending at p-1. For 800 the list ends at 799 and starts within the first span, between 100 and
// 107.
TEST(GateMatrixTest, DefaultBuildsTakeOneBuildOfEachSpanBelowThePackage) {
    const std::vector<int> builds = gate::default_builds(800);
    ASSERT_FALSE(builds.empty());
    EXPECT_TRUE(std::is_sorted(builds.begin(), builds.end()));
    EXPECT_EQ(799, builds.back());
    EXPECT_GE(builds.front(), 100);
    EXPECT_LE(builds.front(), 107) << "the first span starts at 100";
    // The migration's rules differ between builds on either side of a span's
    // end, so those ends are what is picked: 308 lowers the MTU, 309 does not.
    EXPECT_NE(builds.end(), std::find(builds.begin(), builds.end(), 308));
    // 770 is another span end that must be picked.
    EXPECT_NE(builds.end(), std::find(builds.begin(), builds.end(), 770));
    // The set and the vector have the same size only if no build appears twice.
    EXPECT_EQ(std::set<int>(builds.begin(), builds.end()).size(), builds.size());
    // With a package at 100, nothing lies below the first build. With 101, only 100 remains.
    EXPECT_TRUE(gate::default_builds(100).empty()) << "no installed build lies below";
    EXPECT_EQ(std::vector<int>{100}, gate::default_builds(101));
}

// `parse_builds` accepts a comma list, returned sorted ("700,650" gives {650, 700}), or a range.
// On any bad input it returns an empty list and fills `error`.
TEST(GateMatrixTest, BuildListsAndRanges) {
    std::string error;
    EXPECT_EQ((std::vector<int>{650, 700}), gate::parse_builds("700,650", 800, error));
    EXPECT_EQ("", error);
    std::vector<int> range = gate::parse_builds("300-560", 800, error);
    EXPECT_EQ("", error);
    EXPECT_EQ(300, range.front());
    EXPECT_EQ(560, range.back());
    // A range keeps its two ends. Between them it keeps only builds that `default_builds` would
    // pick, so "300-560" does not expand to every number.
    for (int build : range)
        if (build != 300 && build != 560) {
            const std::vector<int> defaults = gate::default_builds(800);
            EXPECT_NE(defaults.end(), std::find(defaults.begin(), defaults.end(), build)) << build;
        }
    // Each is rejected: a non-number, the package's own build, a reversed range, an empty item,
    // zero and a negative build.
    for (const char *bad : {"abc", "800", "700-300", "7,,8", "0", "-5"}) {
        error.clear();
        EXPECT_TRUE(gate::parse_builds(bad, 800, error).empty()) << bad;
        EXPECT_NE("", error) << bad;
    }
}

// `faults_for` derives the faults from what the clean run did. Here that is four requests, two of
// them the same mtd1 erase. The clean level always yields one fault.
TEST(GateMatrixTest, FaultLevelsGrowFromTheCleanRun) {
    gate::CleanRun clean;
    clean.requests = {"mtd7 info ok", "mtd1 erase 0x0 0x10000 ok", "mtd1 erase 0x0 0x10000 ok", "mtd1 place ok"};
    clean.written = {"mtd1"};
    clean.partitions = {"RedBoot", "zImage"};
    EXPECT_EQ(1u, gate::faults_for(gate::FaultLevel::kClean, 3, true, clean).size());

    std::vector<gate::Fault> single = gate::faults_for(gate::FaultLevel::kSingle, 2, true, clean);
    std::set<std::string> names;
    for (const gate::Fault &fault : single) names.insert(fault.name);
    // The request-counting name: the erase repeated in the clean run is targeted at its second
    // attempt.
    EXPECT_TRUE(names.count("fail mtd1 erase errno 5 attempts 2")) << "the second erase of mtd1 fails once";
    // Four faults carry rules, matching the clean run's four requests.
    EXPECT_EQ(4u, std::count_if(single.begin(), single.end(), [](const gate::Fault &f) { return !f.rules.empty(); }));
    // Two faults are SIGKILL cuts with a re-run, matching the count of 2 passed in.
    EXPECT_EQ(2, std::count_if(single.begin(), single.end(), [](const gate::Fault &f) {
                  return f.cut_signal == SIGKILL && f.rerun;
              }));
    // With 0 and false, the single level shrinks to one fault.
    EXPECT_EQ(1u, gate::faults_for(gate::FaultLevel::kSingle, 0, false, clean).size());

    std::vector<gate::Fault> all = gate::faults_for(gate::FaultLevel::kAll, 2, false, clean);
    std::set<std::string> kinds;
    // A fault's kind is the first word of its name, e.g. "fail" from "fail mtd1 erase ...".
    for (const gate::Fault &fault : all) kinds.insert(fault.name.substr(0, fault.name.find(' ')));
    for (const char *kind : {"clean", "fail", "corrupt", "unreadable", "kill", "Ctrl-C"}) EXPECT_TRUE(kinds.count(kind)) << kind;
    // The full level also cuts some re-runs at a request, not only the first run.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const gate::Fault &f) { return f.rerun_cut_at_request > 0; }));
}

// `shard_of` maps each cell index to a shard numbered 1..count. Over 50 cells, the counts must add
// back to 50, and no shard may be left empty.
TEST(GateMatrixTest, EveryCellFallsInExactlyOneShard) {
    for (size_t count : {1u, 2u, 3u, 7u}) {
        std::map<size_t, size_t> cells_of;
        for (size_t index = 0; index < 50; ++index) {
            const size_t shard = gate::shard_of(index, count);
            ASSERT_GE(shard, 1u);
            ASSERT_LE(shard, count);
            ++cells_of[shard];
        }
        size_t total = 0;
        for (const auto &[shard, cells] : cells_of) total += cells;
        EXPECT_EQ(50u, total);
        EXPECT_EQ(count, cells_of.size()) << "every shard has cells";
    }
}

// ---- The command ------------------------------------------------------------------

class GateCommandTest : public ApplianceTest {
protected:
    const std::string package = "/tmp/gate-package";
    const std::string maker = "/tmp/gate-maker";

    // Clears output folders left by earlier tests, then makes a fresh appliance, packages build
    // 800 on it, and copies the package folder out as `package`.
    void SetUp() override {
        ApplianceTest::SetUp();
        for (const char *dir : {"/tmp/gate-package", "/tmp/gate-maker", "/tmp/g", "/tmp/g1", "/tmp/g2", "/tmp/gm"})
            fs::remove_all(dir);
        ASSERT_EQ(0, kestsim({"create", maker}).status);
        ASSERT_EQ(0, kestsim({"package", maker, "--build", "800"}).status);
        fs::copy(maker + "/volume1/upd@te", package, fs::copy_options::recursive);
    }

    // Reads cells.jsonl, which holds one JSON object per line. A trailing piece without a newline
    // is not read, and a line that fails to parse is reported and skipped.
    static std::vector<kestsim::JsonValue> cells(const std::string &dir) {
        std::vector<kestsim::JsonValue> out;
        std::string text = read_file(dir + "/cells.jsonl"), error;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            auto value = kestsim::parse_json(text.substr(start, end - start), error);
            EXPECT_TRUE(value.has_value()) << error;
            if (value) out.push_back(*value);
        }
        return out;
    }
};

// One installed build, one appliance, one kill and two jobs must all pass, and each cell's log
// file must exist.
TEST_F(GateCommandTest, ASoundPackageHoldsAndItsResultsReadBack) {
    Output run = kestsim({"gate", package, "--builds", "700", "--appliances", "standard", "--kills", "1", "-j", "2",
                          "--out", "/tmp/g"});
    ASSERT_EQ(0, run.status) << run.text;
    EXPECT_TRUE(run.has("0 failed")) << run.text;
    std::vector<kestsim::JsonValue> all = cells("/tmp/g");
    ASSERT_GT(all.size(), 3u) << "the clean run, each request failing once, a kill";
    std::set<std::string> kinds;
    for (const kestsim::JsonValue &cell : all) {
        EXPECT_EQ("pass", cell["verdict"].string_or("")) << cell["id"].string_or("");
        EXPECT_TRUE(fs::exists("/tmp/g/" + cell["log"].string_or("-"))) << cell["id"].string_or("");
        // The first four characters classify the fault: "clea", "fail" or "kill".
        kinds.insert(cell["fault"].string_or("").substr(0, 4));
    }
    EXPECT_TRUE(kinds.count("clea") && kinds.count("fail") && kinds.count("kill"));
    // The kill cell must record the killed run and exactly one re-run that exited 0, i.e. the
    // re-run completed the update.
    const kestsim::JsonValue &killed = *std::find_if(all.begin(), all.end(), [](const kestsim::JsonValue &cell) {
        return cell["fault"].string_or("").rfind("kill", 0) == 0;
    });
    EXPECT_TRUE(killed["run"]["killed"].boolean);
    ASSERT_EQ(1u, killed["reruns"].items.size());
    EXPECT_EQ(0, killed["reruns"].items[0]["status"].integer_or(-1));

    const std::string junit = read_file("/tmp/g/junit.xml");
    size_t testcases = 0;
    // Advancing `at` by one after each match moves past the found tag, so each `<testcase ` is
    // counted once. The count must equal the number of cells.
    for (size_t at = 0; (at = junit.find("<testcase ", at)) != std::string::npos; ++at) ++testcases;
    EXPECT_EQ(all.size(), testcases);
    EXPECT_NE(std::string::npos, junit.find("failures=\"0\""));
    const std::string html = read_file("/tmp/g/report.html");
    EXPECT_NE(std::string::npos, html.find("<table id=\"matrix\">"));
    // Skips the six characters of `href="`, then takes the link up to the closing quote. Each link
    // must name a file inside the output folder.
    for (size_t at = 0; (at = html.find("href=\"", at)) != std::string::npos;) {
        at += 6;
        const std::string link = html.substr(at, html.find('"', at) - at);
        EXPECT_TRUE(fs::exists("/tmp/g/" + link)) << link;
    }
    // Results are staged in a ".kestsim-new" sibling; none may remain after a finished run.
    EXPECT_FALSE(fs::exists("/tmp/g.kestsim-new")) << "nothing half-written is left";
}

// The appliance file adds "other" beside "standard". With 2 builds × 2 appliances × the clean
// fault there are 4 cells. Only the "other" cells fail (exit 1), each with a reproduce command
// using --cell and a FAILED line in the output.
TEST_F(GateCommandTest, APackageForAnotherModelFailsExactlyThoseCellsWithAReproducingCommand) {
    write_file("/tmp/appliances", "# the installed base\nother: --unique other_model\n");
    Output run = kestsim({"gate", package, "--builds", "650,700", "--appliances", "standard", "--appliance-file",
                          "/tmp/appliances", "--faults", "clean", "--out", "/tmp/g"});
    EXPECT_EQ(1, run.status) << run.text;
    std::vector<kestsim::JsonValue> all = cells("/tmp/g");
    ASSERT_EQ(4u, all.size());
    for (const kestsim::JsonValue &cell : all) {
        const bool other = cell["appliance"].string_or("") == "other";
        EXPECT_EQ(other ? "fail" : "pass", cell["verdict"].string_or("")) << cell["id"].string_or("");
        if (!other) continue;
        EXPECT_NE(std::string::npos, cell["findings"].items.at(0).text.find("does not serve this appliance"));
        EXPECT_NE(std::string::npos, cell["reproduce"].string_or("").find("--cell"));
        EXPECT_TRUE(run.has("FAILED " + cell["id"].string_or("?"))) << run.text;
    }
}

// Running the matrix whole, and as shards 1/2 and 2/2 then merged, must give the same index, id
// and verdict for each cell.
TEST_F(GateCommandTest, TwoShardsMergedGiveTheVerdictOfOneRun) {
    const std::vector<std::string> matrix = {"--builds", "650,700", "--appliances", "standard,lumo", "--faults", "clean"};
    auto gate_run = [&](std::vector<std::string> extra) {
        std::vector<std::string> words = {"gate", package};
        words.insert(words.end(), matrix.begin(), matrix.end());
        words.insert(words.end(), extra.begin(), extra.end());
        return kestsim(words);
    };
    ASSERT_EQ(0, gate_run({"--out", "/tmp/g"}).status);
    ASSERT_EQ(0, gate_run({"--shard", "1/2", "--out", "/tmp/g1"}).status);
    ASSERT_EQ(0, gate_run({"--shard", "2/2", "--out", "/tmp/g2"}).status);
    Output merged = kestsim({"gate", "--merge", "/tmp/g1", "/tmp/g2", "--out", "/tmp/gm"});
    ASSERT_EQ(0, merged.status) << merged.text;
    auto outline = [](const std::vector<kestsim::JsonValue> &list) {
        std::vector<std::string> lines;
        for (const kestsim::JsonValue &cell : list)
            lines.push_back(std::to_string(cell["index"].integer_or(-1)) + " " + cell["id"].string_or("") + " " +
                            cell["verdict"].string_or(""));
        return lines;
    };
    // Shard 1 alone holds fewer cells, which proves the split actually divided the work.
    EXPECT_LT(cells("/tmp/g1").size(), cells("/tmp/g").size());
    EXPECT_EQ(outline(cells("/tmp/g")), outline(cells("/tmp/gm")));

    // Results of another package are not joined.
    write_file(package + "/zImage", "another kernel");
    // Packages build 801 and replaces the package folder, so the new shard-1 results belong to a
    // different package than /tmp/g2.
    ASSERT_EQ(0, kestsim({"package", maker, "--build", "801"}).status);
    fs::remove_all(package);
    fs::copy(maker + "/volume1/upd@te", package, fs::copy_options::recursive);
    ASSERT_EQ(0, gate_run({"--shard", "1/2", "--out", "/tmp/g"}).status);
    // Merging results from two packages is a usage error (exit 2), and no output folder is
    // created.
    Output mixed = kestsim({"gate", "--merge", "/tmp/g", "/tmp/g2", "--out", "/tmp/gx"});
    EXPECT_EQ(2, mixed.status) << mixed.text;
    EXPECT_TRUE(mixed.has("another package")) << mixed.text;
    EXPECT_FALSE(fs::exists("/tmp/gx"));
}

// Ctrl-C during the cells: no new cell starts, the running ones end through
// kestsim run's own handling, and what ran so far is kept as partial.
TEST_F(GateCommandTest, CtrlCKeepsTheResultsSoFarAsPartial) {
    // The child's stderr goes into the pipe, where the progress lines appear. Exit 127 marks a
    // failed exec.
    int output[2];
    ASSERT_EQ(0, ::pipe(output));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(output[1], 2);
        ::close(output[0]);
        ::execl(KESTSIM_TOOL, KESTSIM_TOOL, "gate", package.c_str(), "--builds", "700", "--appliances", "standard",
                "-j", "1", "--out", "/tmp/g", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    // The interrupt comes once the cells have begun.
    std::string said;
    char buffer[512];
    // Reads until " cells done" shows up, so the interrupt arrives once cells are running.
    for (ssize_t n; said.find(" cells done") == std::string::npos && (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::kill(pid, SIGINT);
    // Drains the pipe until EOF, so the child never blocks writing to a full pipe before
    // `waitpid`.
    while (::read(output[0], buffer, sizeof buffer) > 0) {
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << said;
    // 130 is the exit status the gate must give when interrupted.
    EXPECT_EQ(130, WEXITSTATUS(status)) << said;
    std::string error;
    auto summary = kestsim::parse_json(read_file("/tmp/g/summary.json"), error);
    ASSERT_TRUE(summary.has_value()) << error;
    EXPECT_TRUE((*summary)["interrupted"].boolean);
    std::vector<kestsim::JsonValue> ran = cells("/tmp/g");
    // Fewer cells ran than the matrix holds, and none of the interrupted ones may be counted as a
    // failure.
    EXPECT_LT(ran.size(), static_cast<size_t>((*summary)["cells_in_matrix"].integer_or(0)));
    for (const kestsim::JsonValue &cell : ran) EXPECT_NE("fail", cell["verdict"].string_or("")) << cell["id"].string_or("");
    EXPECT_FALSE(fs::exists("/tmp/g.kestsim-new"));
}

// Each row must be a usage error: exit 2, a single line of output, and neither the output folder
// nor its staging folder created.
TEST_F(GateCommandTest, BadInputIsAUsageErrorAndWritesNothing) {
    fs::create_directories("/tmp/not-a-package");
    write_file("/tmp/bad-appliances", "no colon here\n");
    const std::vector<std::vector<std::string>> rows = {
        {"gate", "/tmp/not-a-package"},
        {"gate", "/tmp/missing-folder"},
        {"gate", package, "--appliances", "toaster"},
        {"gate", package, "--builds", "900"},
        {"gate", package, "--faults", "some"},
        {"gate", package, "--shard", "3/2"},
        {"gate", package, "--shard", "0/2"},
        {"gate", package, "--appliance-file", "/tmp/bad-appliances"},
        {"gate", package, "--appliance-file", "/tmp/no-such-file"},
        {"gate", "--merge", "/tmp/not-a-package", "--out", "/tmp/gx"},
        {"gate"},
    };
    for (const std::vector<std::string> &row : rows) {
        std::vector<std::string> words = row;
        // `--out` is appended only to rows that lack one: the merge row already has it, and bare
        // "gate" must fail without it.
        if (row.size() > 1 && row[1] != "--merge") words.insert(words.end(), {"--out", "/tmp/gx"});
        Output run = kestsim(words);
        EXPECT_EQ(2, run.status) << words.back() << ": " << run.text;
        EXPECT_EQ(1u, run.lines().size()) << run.text;
        EXPECT_FALSE(fs::exists("/tmp/gx")) << run.text;
        EXPECT_FALSE(fs::exists("/tmp/gx.kestsim-new")) << run.text;
    }
}

}  // namespace
}  // namespace kest::testing
