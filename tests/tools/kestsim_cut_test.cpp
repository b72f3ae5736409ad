// kestsim run's own ways to drive a run: a cut at a named record or
// request with the signal asked for, a dry run on a copy of the root, and
// the results as JSON for programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

class KestsimCutTest : public ApplianceTest {
protected:
    const std::string root = "/tmp/cut";

    void create_and_package() {
        Output created = kestsim({"create", root});
        ASSERT_EQ(0, created.status) << created.text;
        Output packaged = kestsim({"package", root});
        ASSERT_EQ(0, packaged.status) << packaged.text;
    }

    // The flash's device files and the installed version, to compare.
    std::vector<std::string> appliance_state() const {
        std::vector<std::string> state{read_file(root + "/etc.defaults/VERSION")};
        for (int device = 0; device < 8; ++device) state.push_back(read_file(root + "/dev/mtd" + std::to_string(device)));
        return state;
    }

    // Whether `text` is one well-formed JSON value (checked by Python's parser).
    bool is_json(const std::string &text) {
        const std::string file = own_dir() + "/out.json";
        write_file(file, text);
        return run_program({"/usr/bin/python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", file}).status ==
               0;
    }
};

// A power loss right after a record of the write: the flash is left half
// written, inspect says so, and the next run puts it right.
TEST_F(KestsimCutTest, KillAtARecordOfTheWriteLeavesWhatTheNextRunRecovers) {
    create_and_package();
    Output cut = kestsim({"run", root, "--cut-at", "P:70"});
    EXPECT_EQ(128 + 9, cut.status) << cut.text;
    EXPECT_TRUE(cut.has("Cut: kestsim sent SIGKILL right after record P:70, during the write of the new images; "
                        "the run made "))
        << cut.text;
    EXPECT_TRUE(cut.has("Progress: 25 records;")) << "A:0 to P:70 and no record after it\n" << cut.text;
    EXPECT_TRUE(std::regex_search(cut.text, std::regex("\nVerdict: CUT OFF, "))) << cut.text;

    Output inspected = kestsim({"inspect", root});
    EXPECT_EQ(1, inspected.status) << inspected.text;
    EXPECT_TRUE(inspected.has("the update was interrupted: its journal")) << inspected.text;

    Output again = kestsim({"run", root});
    EXPECT_EQ(0, again.status) << again.text;
    EXPECT_TRUE(again.has("First: the previous update was interrupted; the flash was put back to build 700"))
        << again.text;
    EXPECT_FALSE(again.has("Cut:")) << "the cut was for one run only\n" << again.text;
}

// A termination request right before the first erase: the updater holds
// it while the partition is written, then rolls back and ends with 20.
TEST_F(KestsimCutTest, InterruptBeforeARequestIsTakenUpBetweenPartitions) {
    create_and_package();
    const std::vector<std::string> before = appliance_state();
    // The run's sixth request is the erase of mtd1 (info, place, info,
    // unlock, info, erase).
    Output cut = kestsim({"run", root, "--cut-at", "request:6", "--signal", "INT"});
    EXPECT_EQ(20, cut.status) << cut.text;
    EXPECT_TRUE(cut.has("Cut: kestsim sent SIGINT before flash request 6, during the write of the new images"))
        << cut.text;
    EXPECT_TRUE(cut.has("Verdict: INTERRUPTED, the flash holds its old images")) << cut.text;
    EXPECT_EQ(before, appliance_state());
    EXPECT_FALSE(fs::exists(root + "/sim/kernel/cut"));
}

TEST_F(KestsimCutTest, DryRunReportsTheUpdateAndLeavesTheRootAsItWas) {
    create_and_package();
    const std::vector<std::string> before = appliance_state();
    Output dry = kestsim({"run", root, "--dry-run"});
    EXPECT_EQ(0, dry.status) << dry.text;
    EXPECT_EQ("Dry run on a copy of " + root + " (" + root + " itself is not touched):", dry.lines().front());
    EXPECT_TRUE(std::regex_search(dry.text, std::regex("\nmtd1 zImage +yes +1 +1 +1 +new\n"))) << dry.text;
    EXPECT_EQ("Verdict: UPDATED from 2.3.0.700 to 2.3.0.800", dry.lines().back());
    EXPECT_TRUE(dry.has("full log: " + root + "/sim/kestsim/dry-run.log")) << dry.text;
    EXPECT_EQ(before, appliance_state());
    EXPECT_FALSE(fs::exists(root + "/sim/kestsim/run.log"));
    for (const auto &entry : fs::directory_iterator(fs::path(root).parent_path()))
        EXPECT_EQ(std::string::npos, entry.path().string().find(".dry-run.")) << entry.path() << " was left";
    // The real run afterwards does the same.
    Output real = kestsim({"run", root});
    EXPECT_EQ("Verdict: UPDATED from 2.3.0.700 to 2.3.0.800", real.lines().back()) << real.text;
}

TEST_F(KestsimCutTest, JsonOfARunAndOfAnInspectionIsAllThatIsPrinted) {
    create_and_package();
    Output run = kestsim({"run", root, "--json"});
    EXPECT_EQ(0, run.status) << run.text;
    EXPECT_TRUE(is_json(run.text)) << run.text;
    for (const char *member :
         {"\"status\": 0", "\"signal\": null", "\"verdict\": \"UPDATED from 2.3.0.700 to 2.3.0.800\"",
          "\"final_record\": \"R:0\"", "\"version_after\": \"2.3.0.800\"", "\"audit\": []", "\"cut\": null"})
        EXPECT_TRUE(run.has(member)) << member << " in\n" << run.text;
    EXPECT_TRUE(std::regex_search(run.text, std::regex("\\{\"device\": 1, \"name\": \"zImage\", \"backed_up\": true, "
                                                       "\"erased\": 1, \"written\": 1, \"verified\": 1, \"now\": "
                                                       "\"new\"\\}")))
        << run.text;
    EXPECT_FALSE(run.has("[#")) << "no progress bar";

    Output inspected = kestsim({"inspect", root, "--json"});
    EXPECT_EQ(0, inspected.status) << inspected.text;
    EXPECT_TRUE(is_json(inspected.text)) << inspected.text;
    for (const char *member : {"\"flash\": \"fis\"", "\"clean\": true", "\"run_package_version\": \"2.3.0.800\"",
                               "\"name\": \"zImage\", \"state\": \"new\""})
        EXPECT_TRUE(inspected.has(member)) << member << " in\n" << inspected.text;
}

TEST_F(KestsimCutTest, BadCutAndTimeOutAreUsageErrors) {
    create_and_package();
    const struct {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"--cut-at", "X:70"}, "--cut-at: STAGE:PERCENT"},
        {{"--cut-at", "request:0"}, "--cut-at request:N counts from 1"},
        {{"--cut-at", "P"}, "--cut-at: STAGE:PERCENT"},
        {{"--signal", "HUP"}, "--signal: KILL, INT or TERM"},
        {{"--timeout", "0"}, "--timeout: seconds above 0"},
        {{"--timeout", "1.5s"}, "--timeout: seconds above 0"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"run", root};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words.front() + " " + c.words.back());
        Output refused = kestsim(words);
        EXPECT_EQ(2, refused.status) << refused.text;
        EXPECT_TRUE(refused.has(c.message)) << refused.text;
    }
    EXPECT_FALSE(fs::exists(root + "/sim/kestsim/run.log")) << "nothing was run";
}

}  // namespace
}  // namespace kest::testing
