// The commands in the orders a person types them on one appliance root:
// after every step, run's report and inspect judge each partition against
// the flash from before the run that changed it and the package that run
// installed, whatever was packaged or refused since.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace kest::testing {
namespace {

struct Step {
    std::vector<std::string> words;     // the command, then its options; the root goes after the command
    int status;
    std::vector<std::string> shows{};   // regular expressions the output must match
    std::vector<std::string> never{};   // texts it must not hold
};

struct Sequence {
    const char *name;
    std::vector<Step> steps;
};

// What a report or an inspection says of the three partitions the default
// package has images for.
std::vector<std::string> images_are(const std::string &state) {
    return {"mtd1 \\[zImage\\] +" + state + " ", "mtd2 \\[rd.gz\\] +" + state + " ",
            "mtd3 \\[AllLib.tgz\\] +" + state + " "};
}
std::vector<std::string> report_images_are(const std::string &state) {
    return {"\nmtd1 zImage .* " + state + "\n", "\nmtd2 rd.gz .* " + state + "\n",
            "\nmtd3 AllLib.tgz .* " + state + "\n"};
}
std::vector<std::string> with(std::vector<std::string> patterns, const std::vector<std::string> &more) {
    patterns.insert(patterns.end(), more.begin(), more.end());
    return patterns;
}

const Step kCreate{{"create"}, 0};
const Step kPackage{{"package"}, 0};
const Step kUpdate{{"run"},
                   0,
                   with(report_images_are("new"), {"Verdict: UPDATED from 2.3.0.700 to 2.3.0.800\n"})};
// After the update to 800: the partitions hold that run's package.
const Step kInspectUpdated{{"inspect"},
                           0,
                           with(images_are("new"), {"before the last run, of package 2.3.0.800 ", "Audit:\n  clean\n"})};
// A run the analysis refuses leaves the flash and what inspect compares with.
Step refused(int status) {
    return {{"run"}, status, {"Flash: untouched\n", "Verdict: FAILED, the flash is untouched\n"}, {"Audit:"}};
}

const Sequence kSequences[] = {
    {"CreateThenInspect",
     {kCreate, {{"inspect"}, 0, with(images_are("old"), {"Audit:\n  clean\n"}), {"new "}}}},
    {"PackageThenInspect",
     {kCreate, kPackage,
      {{"inspect"}, 0, with(images_are("old"), {"package version: 2.3.0.800", "Audit:\n  clean\n"}), {"new "}}}},
    {"UpdateThenInspect", {kCreate, kPackage, kUpdate, kInspectUpdated}},
    {"PackageForAnotherModelAfterAnUpdate",
     {kCreate, kPackage, kUpdate, {{"package", "--unique", "other_model", "--build", "801"}, 0}, refused(12), kInspectUpdated}},
    {"OlderBuildAfterAnUpdate",
     {kCreate, kPackage, kUpdate, {{"package", "--build", "799"}, 0}, refused(10), kInspectUpdated}},
    {"NextBuildPackagedThenInspectedThenRun",
     {kCreate, kPackage, kUpdate, {{"package", "--build", "801"}, 0},
      {{"inspect"}, 0, with(images_are("new"), {"package version: 2.3.0.801", "of package 2.3.0.800 "})},
      {{"run"}, 0, with(report_images_are("new"), {"Verdict: UPDATED from 2.3.0.800 to 2.3.0.801\n"})},
      {{"inspect"}, 0, with(images_are("new"), {"of package 2.3.0.801 ", "Audit:\n  clean\n"})}}},
    // A write that fails every attempt is rolled back; the run after it
    // starts from the old flash again.
    {"RolledBackThenRunAgain",
     {kCreate, kPackage,
      {{"run", "--fault", "fail mtd1 erase errno 5"}, 20, {"Verdict: FAILED, the flash holds its old images\n"}},
      {{"inspect"}, 0, with(images_are("old"), {"Audit:\n  clean\n"})}, kUpdate, kInspectUpdated}},
};

void PrintTo(const Sequence &sequence, std::ostream *out) { *out << sequence.name; }

class KestsimSequenceTest : public ApplianceTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(KestsimSequenceTest, EveryStepJudgesTheFlashTruly) {
    const std::string root = "/tmp/sequence";
    for (const Step &step : GetParam().steps) {
        std::vector<std::string> words = step.words;
        words.insert(words.begin() + 1, root);
        std::string typed = "kestsim";
        for (const std::string &word : words) typed += " " + word;
        SCOPED_TRACE(typed);
        Output output = kestsim(words);
        ASSERT_EQ(step.status, output.status) << output.text;
        for (const std::string &pattern : step.shows)
            EXPECT_TRUE(std::regex_search(output.text, std::regex(pattern))) << pattern << " in\n" << output.text;
        for (const std::string &text : step.never) EXPECT_FALSE(output.has(text)) << text << " in\n" << output.text;
        // None of these sequences tears the flash.
        EXPECT_FALSE(std::regex_search(output.text, std::regex(" torn\n|\\] +torn | is torn"))) << output.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Typed, KestsimSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kest::testing
