// kestsim's flash picture (inspect --svg) and its demo, through the real
// binary: the picture is read back by Python's XML parser, the demo's
// suggested commands are run as a person would paste them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "tools/kestsim_command.hpp"

namespace fs = std::filesystem;

namespace kest::testing {
namespace {

// Runs a shell command line, as typed at a prompt.
Output shell(const std::string &command) {
    Output result;
    // Appending 2>&1 puts stderr into text as well, so error messages show in test failures.
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    // If popen fails, the Output is returned as default-constructed, and the caller's status check
    // reports it.
    if (!pipe) return result;
    char buffer[4096];
    // Reads until fread returns 0 at end of stream, appending exactly the bytes read.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.text.append(buffer, n);
    int status = ::pclose(pipe);
    // pclose gives a wait status; a command killed by a signal has no exit code and is reported as
    // -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One bar of the picture as the XML parser read it.
struct Bar {
    std::string device, name, state;
    // The space-separated words of the rect's class attribute, kept as a set so their order and
    // repeats don't matter.
    std::set<std::string> classes;
};

// The bars of each row ("before", "after") of an SVG file, in drawing
// order; the test fails when the file is no well-formed XML.
std::map<std::string, std::vector<Bar>> picture_rows(const std::string &file) {
    // The script prints one tab-separated line per bar: the row's data-row, then the rect's
    // data-device, data-state, class and data-name. Only g elements whose class is exactly "row"
    // and rects whose class words include "bar" count. A parse error or a root other than svg
    // makes Python exit nonzero. Writing encoded UTF-8 bytes keeps the output independent of the
    // locale.
    write_file("/tmp/bars.py",
               "import sys, xml.dom.minidom\n"
               "doc = xml.dom.minidom.parse(sys.argv[1])\n"
               "assert doc.documentElement.tagName == 'svg'\n"
               "for g in doc.getElementsByTagName('g'):\n"
               "    if g.getAttribute('class') != 'row': continue\n"
               "    for r in g.getElementsByTagName('rect'):\n"
               "        if 'bar' not in r.getAttribute('class').split(): continue\n"
               "        fields = [g.getAttribute('data-row')] + [r.getAttribute(a) for a in\n"
               "                  ('data-device', 'data-state', 'class', 'data-name')]\n"
               "        sys.stdout.buffer.write(('\\t'.join(fields) + '\\n').encode('utf-8'))\n");
    Output parsed = shell("/usr/bin/python3 /tmp/bars.py " + file);
    // EXPECT rather than ASSERT, since this function returns a value; whatever lines came out are
    // still parsed.
    EXPECT_EQ(0, parsed.status) << parsed.text;
    std::map<std::string, std::vector<Bar>> rows;
    for (const std::string &line : parsed.lines()) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        // A line that doesn't split into exactly five fields is reported as a failure and skipped.
        if (fields.size() != 5) {
            ADD_FAILURE() << line;
            continue;
        }
        // The script's order is row, device, state, class, name, so fields 1, 4 and 2 become
        // device, name and state.
        Bar bar{fields[1], fields[4], fields[2], {}};
        std::istringstream classes(fields[3]);
        for (std::string word; classes >> word;) bar.classes.insert(word);
        // Rows are keyed by data-row ("before", "after") and keep their bars in document order.
        rows[fields[0]].push_back(bar);
    }
    return rows;
}

// Returns the first bar with that name, or nullptr; the pointer points into row and is valid only
// as long as that vector lives.
const Bar *find(const std::vector<Bar> &row, const std::string &name) {
    for (const Bar &bar : row)
        if (bar.name == name) return &bar;
    return nullptr;
}

std::vector<std::string> names(const std::vector<Bar> &row) {
    std::vector<std::string> result;
    for (const Bar &bar : row) result.push_back(bar.name);
    return result;
}

class KestsimSvgTest : public ApplianceTest {
protected:
    const std::string root = "/tmp/appliance";
};

// After a run that resizes partitions, the after row must mark which bars changed size or place,
// and the before row must stay unmarked.
TEST_F(KestsimSvgTest, PictureMarksResizedAndMovedPartitions) {
    ASSERT_EQ(0, kestsim({"create", root}).status);
    // A zImage one erase block larger than its partition: the plan takes a
    // block from rd.gz, which moves up.
    ASSERT_EQ(0, kestsim({"package", root, "--image", "zImage=0xb0000", "--image", "rd.bin=0x60000"}).status);
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;

    Output inspect = kestsim({"inspect", root, "--svg", "/tmp/flash.svg"});
    ASSERT_EQ(0, inspect.status) << inspect.text;
    EXPECT_TRUE(inspect.has("Picture: /tmp/flash.svg")) << inspect.text;
    auto rows = picture_rows("/tmp/flash.svg");
    const std::vector<std::string> by_device = {"RedBoot",        "zImage",    "rd.gz",  "AllLib.tgz", "vendor",
                                                  "kestcfg", "RedBoot Config", "FIS Directory"};
    EXPECT_EQ(by_device, names(rows["before"]));
    EXPECT_EQ(by_device, names(rows["after"]));

    // rows["after"] inserts an empty row if the picture had none; find then returns nullptr, which
    // the ASSERT below catches.
    const Bar *zimage = find(rows["after"], "zImage"), *rd = find(rows["after"], "rd.gz"),
              *redboot = find(rows["after"], "RedBoot");
    ASSERT_TRUE(zimage && rd && redboot);
    EXPECT_EQ("new", zimage->state);
    // zImage grew but kept its place, rd.gz gave up a block and moved, and RedBoot carries only
    // bar and old.
    EXPECT_EQ((std::set<std::string>{"bar", "new", "resized"}), zimage->classes);
    EXPECT_EQ((std::set<std::string>{"bar", "new", "moved", "resized"}), rd->classes);
    EXPECT_EQ((std::set<std::string>{"bar", "old"}), redboot->classes);
    EXPECT_EQ("mtd1", zimage->device);
    // The before row is the snapshot: nothing in it is marked.
    for (const Bar &bar : rows["before"]) EXPECT_EQ(std::set<std::string>{"bar"}, bar.classes) << bar.name;

    // A picture needs a directory to go to; usage errors, nothing written.
    for (const char *file : {"/tmp/no/such/dir/flash.svg", "/tmp"}) {
        Output refused = kestsim({"inspect", root, "--svg", file});
        EXPECT_EQ(2, refused.status) << file << refused.text;
        EXPECT_TRUE(refused.has("--svg")) << refused.text;
        // No partition table in the output shows the inspection stopped at the option.
        EXPECT_FALSE(refused.has("Partitions:")) << refused.text;
    }
    // kestsim must not make the missing directories.
    EXPECT_FALSE(fs::exists("/tmp/no"));
}

TEST_F(KestsimSvgTest, PictureMarksTornPartitions) {
    ASSERT_EQ(0, kestsim({"create", root}).status);
    ASSERT_EQ(0, kestsim({"package", root}).status);
    // Every write to rd.gz reads back damaged, the rollback's too.
    write_file(root + "/sim/flash/faults", "corrupt mtd2 offset 0x100 erases 100\n");
    Output run = kestsim({"run", root});
    ASSERT_EQ(25, run.status) << run.text;

    // The --svg=FILE form is accepted as well as --svg FILE.
    Output inspect = kestsim({"inspect", root, "--svg=/tmp/torn.svg"});
    // Inspect exits 1 because its audit finds a torn partition, yet it still writes the picture.
    EXPECT_EQ(1, inspect.status) << inspect.text;
    auto rows = picture_rows("/tmp/torn.svg");
    ASSERT_EQ(8u, rows["after"].size());
    const Bar *rd = find(rows["after"], "rd.gz"), *zimage = find(rows["after"], "zImage");
    ASSERT_TRUE(rd && zimage);
    EXPECT_EQ("torn", rd->state);
    EXPECT_TRUE(rd->classes.count("torn"));
    EXPECT_EQ("old", zimage->state);
    // The audit's finding is written into the picture as text too.
    EXPECT_NE(std::string::npos, read_file("/tmp/torn.svg").find("Audit: mtd2 [rd.gz] is torn"));
}

TEST_F(KestsimSvgTest, PictureCarriesAnyPartitionNameAsText) {
    // The standard flash, with the vendor partition named in bytes that XML
    // must escape or cannot carry.
    const std::string odd = "v<&\"'>\x01\xC3(\xE2\x82\xAC";
    // The layout lists its partitions out of order, yet both rows come back as RedBoot, zImage,
    // the odd name, FIS Directory.
    write_file("/tmp/layout",
               "base 0xffe00000\nsize 0x200000\nerasesize 0x10000\n"
               "partition mtd1 size 0xa0000 data 0x8c3a4 name zImage\n"
               "partition mtd4 size 0x10000 data 0x2000 name " + odd + "\n"
               "partition mtd0 size 0x40000 data 0x3a448 name RedBoot\n"
               "partition mtd7 size 0x10000 data 0x800 name FIS Directory\n");
    Output created = kestsim({"create", root, "--flash", "/tmp/layout"});
    ASSERT_EQ(0, created.status) << created.text;
    Output inspect = kestsim({"inspect", root, "--svg", "/tmp/odd.svg"});
    ASSERT_EQ(0, inspect.status) << inspect.text;
    auto rows = picture_rows("/tmp/odd.svg");
    // Markup characters come back as they were, the control byte and the
    // broken UTF-8 sequence as \xNN, the euro sign as itself.
    const std::string shown = "v<&\"'>\\x01\\xC3(\xE2\x82\xAC";
    EXPECT_EQ((std::vector<std::string>{"RedBoot", "zImage", shown, "FIS Directory"}), names(rows["before"]));
    EXPECT_EQ((std::vector<std::string>{"RedBoot", "zImage", shown, "FIS Directory"}), names(rows["after"]));
}

// On a disk-on-chip, sizes count in units, and the larger zImage takes its extra units from the
// partitions after it.
TEST_F(KestsimSvgTest, DiskOnChipPictureCountsUnits) {
    ASSERT_EQ(0, kestsim({"create", root, "--msys"}).status);
    ASSERT_EQ(0, kestsim({"package", root, "--image", "zImage=0x120000"}).status);
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    Output inspect = kestsim({"inspect", root, "--svg", "/tmp/chip.svg"});
    ASSERT_EQ(0, inspect.status) << inspect.text;
    auto rows = picture_rows("/tmp/chip.svg");
    const std::vector<std::string> units = {"RedBoot", "zImage",  "rd.gz",          "AllLib.tgz",
                                            "vendor",  "kestcfg", "RedBoot Config", "FIS Directory"};
    EXPECT_EQ(units, names(rows["before"]));
    EXPECT_EQ(units, names(rows["after"]));
    const Bar *zimage = find(rows["after"], "zImage"), *vendor = find(rows["after"], "vendor"),
              *boot_loader = find(rows["after"], "RedBoot");
    ASSERT_TRUE(zimage && vendor && boot_loader);
    EXPECT_EQ("new", zimage->state);
    EXPECT_TRUE(zimage->classes.count("resized"));
    EXPECT_FALSE(vendor->classes.count("resized"));
    // The boot loader keeps its 4 units: the units zImage takes come from the partitions after it.
    EXPECT_FALSE(boot_loader->classes.count("resized"));
    // The picture states zImage's new span: from unit 4 to unit 76 is 72 units.
    EXPECT_NE(std::string::npos, read_file("/tmp/chip.svg").find("[zImage] units 4 to 76, 72 units"));
}

// Runs the demo and each command it suggests from the same folder, so every path the demo prints
// must work relative to that folder.
TEST_F(KestsimSvgTest, DemoIsShortAndEverySuggestionRunsWhereItWasStarted) {
    const std::string project = "/tmp/project";
    fs::create_directories(project);
    // Gives the demo the relative output folder "out", inside the project folder.
    Output demo = shell("cd " + project + " && " + KESTSIM_TOOL + " demo out");
    ASSERT_EQ(0, demo.status) << demo.text;
    std::vector<std::string> lines = demo.lines();
    // The printed summary stays within 20 lines, and the partition table goes only to
    // out/demo.log.
    EXPECT_LE(lines.size(), 20u) << demo.text;
    EXPECT_TRUE(demo.has("(full log: out/demo.log)")) << demo.text;
    EXPECT_TRUE(demo.has("\nVerdict: UPDATED from 2.3.0.700 to 2.3.0.800\n")) << demo.text;
    EXPECT_FALSE(demo.has("Partitions:")) << demo.text;
    const std::string log = read_file(project + "/out/demo.log");
    EXPECT_NE(std::string::npos, log.find("Congratulation")) << log;
    EXPECT_NE(std::string::npos, log.find("Partitions:")) << log;

    std::vector<std::string> suggestions;
    bool listed = false;
    for (const std::string &line : lines) {
        // Commands are the two-space-indented lines after the one starting "Try next". For "  CMD
        // # note", find returns the position of "  #", so only CMD is kept. With no "  #", find
        // gives npos and substr takes the rest of the line.
        if (line.rfind("Try next", 0) == 0) listed = true;
        else if (listed && line.rfind("  ", 0) == 0) suggestions.push_back(line.substr(2, line.find("  #", 2) - 2));
    }
    ASSERT_GE(suggestions.size(), 5u) << demo.text;
    for (const std::string &command : suggestions) {
        Output tried = shell("cd " + project + " && " + command);
        EXPECT_EQ(0, tried.status) << command << "\n" << tried.text;
        // A suggested run must update from 800 to 801, so an earlier suggestion must package build
        // 801 on top of the demo's own update.
        if (command.find(" run ") != std::string::npos) {
            EXPECT_TRUE(tried.has("Verdict: UPDATED from 2.3.0.800 to 2.3.0.801")) << tried.text;
        }
    }
    // These exist once the demo and its suggestions have run.
    EXPECT_TRUE(fs::is_regular_file(project + "/out/flash.svg"));
    EXPECT_TRUE(fs::is_directory(project + "/out/msys/sim/msys"));
}

}  // namespace
}  // namespace kest::testing
