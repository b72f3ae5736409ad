// Ctrl-C on kestsim's terminal while it runs the updater, and an update cut
// off without warning: the flash ends all old or all new, and neither the
// report nor the audit calls an unfinished update clean.
#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/package_manifest.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim_command.hpp"

namespace kest::testing {
namespace {

// A journal as the appliance's updater writes it, under the appliance's
// own key (made by its first update) and a fresh run number: the state a
// run cut off right after `steps` leaves.
void write_appliance_journal(const std::string &root, const std::vector<std::string> &steps) {
    namespace pkg = kest::package;
    uint8_t key[32];
    ASSERT_TRUE(pkg::from_hex(read_file(root + "/etc.defaults/update_journal.key").substr(0, 64), key, sizeof key));
    const std::string run = std::string(32, '7');
    write_file(root + "/etc.defaults/update_journal.run", run + "\n");
    std::string text, chain;
    std::vector<std::string> lines = {"kest-update-journal 2 " + run};
    lines.insert(lines.end(), steps.begin(), steps.end());
    for (const std::string &line : lines) {
        hmac_sha256_ctx context;
        hmac_sha256_set_key(&context, sizeof key, key);
        hmac_sha256_update(&context, chain.size(), reinterpret_cast<const uint8_t *>(chain.data()));
        hmac_sha256_update(&context, 1, reinterpret_cast<const uint8_t *>("\n"));
        hmac_sha256_update(&context, line.size(), reinterpret_cast<const uint8_t *>(line.data()));
        uint8_t mac[SHA256_DIGEST_SIZE];
        hmac_sha256_digest(&context, sizeof mac, mac);
        chain = pkg::to_hex(mac, sizeof mac);
        text += line + " " + chain + "\n";
    }
    const std::string folder = root + "/volume1/upd@te/b@ckup";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    write_file(folder + "/journal", text);
}

// The records the updater has written so far in the appliance at `root`.
bool wrote_record(const std::string &root, const std::string &record) {
    std::ifstream journal(root + "/sim/status/tmp/update.progress");
    for (std::string line; std::getline(journal, line);)
        if (line.rfind(record + ":", 0) == 0) return true;
    return false;
}

// Runs kestsim on a pseudo-terminal; `when_written` is called once, as soon
// as the updater wrote `record`. What the screen got.
Output kestsim_interrupted(const std::vector<std::string> &words, const std::string &root, const std::string &record,
                           const std::function<void(int terminal)> &when_written) {
    std::vector<std::string> argv_words = words;
    argv_words.insert(argv_words.begin(), KESTSIM_TOOL);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 100;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &word : argv_words) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Output output;
    bool done = false;
    for (char buffer[4096];;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 2) > 0) {
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once kestsim and its children closed the terminal
            output.text.append(buffer, static_cast<size_t>(n));
        }
        if (!done && wrote_record(root, record)) {
            done = true;
            when_written(master);
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Sends `signal` to every process named "updater" (SIGKILL: a power loss,
// as far as the flash is concerned).
void signal_updaters(int signal) {
    DIR *proc = ::opendir("/proc");
    ASSERT_NE(nullptr, proc);
    while (dirent *entry = ::readdir(proc)) {
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "updater") ::kill(std::stoi(entry->d_name), signal);
    }
    ::closedir(proc);
}

void kill_updaters() { signal_updaters(SIGKILL); }

// Whether some process named "updater" has `signal` pending (held back, or
// not yet delivered because the process is stopped).
bool updater_has_pending(int signal) {
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool pending = false;
    while (dirent *entry = ::readdir(proc)) {
        const std::string dir = std::string("/proc/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "updater") continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            if (mask & (1ULL << (signal - 1))) pending = true;
        }
    }
    ::closedir(proc);
    return pending;
}

// Ctrl-C on the terminal while the updater stands still: however long the
// signal takes to pass through kestsim and the sandbox, it reaches the
// updater at the point of the update where the record was written.
void ctrl_c_while_updater_stopped(int terminal) {
    signal_updaters(SIGSTOP);
    ASSERT_EQ(1, ::write(terminal, "\x03", 1));
    for (int waited_ms = 0; !updater_has_pending(SIGINT) && waited_ms < 20000; waited_ms += 5) ::usleep(5000);
    EXPECT_TRUE(updater_has_pending(SIGINT)) << "kestsim did not pass SIGINT on within 20 s";
    signal_updaters(SIGCONT);
}

// The partitions the package has images for: how many hold them and how
// many do not.
std::pair<int, int> holding(const kestsim::Inspection &inspection) {
    std::pair<int, int> counts;
    for (const kestsim::PartitionChange &change : inspection.changes)
        if (change.holds_image) ++(*change.holds_image ? counts.first : counts.second);
    return counts;
}

// All three partitions of the package are new: in run's report table, or
// in inspect's list of changes.
enum class Listing { kReport, kInspect };
void expect_images_new(const std::string &text, Listing listing) {
    for (const auto &[device, name] :
         {std::pair<const char *, const char *>{"mtd1", "zImage"}, {"mtd2", "rd.gz"}, {"mtd3", "AllLib.tgz"}}) {
        const std::string pattern = listing == Listing::kReport
                                        ? std::string("\n") + device + " " + name + " .* new\n"
                                        : std::string(device) + " \\[" + name + "\\] +new ";
        EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << " in\n" << text;
    }
}

class KestsimInterruptTest : public ApplianceTest {
protected:
    void create_and_package(const std::string &root) {
        Output created = kestsim({"create", root});
        ASSERT_EQ(0, created.status) << created.text;
        Output packaged = kestsim({"package", root});
        ASSERT_EQ(0, packaged.status) << packaged.text;
    }
};

TEST_F(KestsimInterruptTest, CtrlCAtEveryStageLeavesTheFlashAllOldOrAllNew) {
    struct Point {
        const char *record;
        bool flash_changing;  // in the write: held, rolled back, code 20
    };
    const Point points[] = {{"A:10", false}, {"P:35", false}, {"P:70", true}, {"P:90", true}, {"C:0", false}};
    for (const Point &point : points) {
        SCOPED_TRACE(point.record);
        const std::string root = std::string("/tmp/ctrl-c-") + point.record;
        create_and_package(root);
        // In the write the updater is held still until the signal reached it:
        // the last tenth of the write may take less time than a loaded machine
        // needs to pass the signal on.
        Output run = kestsim_interrupted({"run", root}, root, point.record, [&point](int terminal) {
            if (point.flash_changing)
                ctrl_c_while_updater_stopped(terminal);
            else
                ASSERT_EQ(1, ::write(terminal, "\x03", 1));
        });
        EXPECT_TRUE(run.has("Interrupted: kestsim passed SIGINT on to the updater")) << run.text;
        // Where it came, as the run's steps are named: the backup and the
        // write share one stage letter.
        EXPECT_FALSE(run.has("during the flash update")) << run.text;
        if (point.flash_changing) {
            EXPECT_TRUE(run.has(" during the write of the new images (after P:")) << run.text;
        }
        if (std::string(point.record) == "P:35") {
            EXPECT_TRUE(run.has(" during the backup of the flash (after P:") ||
                        run.has(" during the write of the new images (after P:"))
                << run.text;
        }
        if (point.flash_changing) {
            EXPECT_EQ(20, run.status) << run.text;
            EXPECT_TRUE(run.has("Verdict: INTERRUPTED, the flash holds its old images")) << run.text;
        }
        kestsim::Inspection inspection = kestsim::inspect(root);
        if (point.flash_changing) {
            EXPECT_TRUE(inspection.audit.empty()) << kestsim::format_inspection(inspection);
        } else if (!inspection.audit.empty()) {
            // Interrupted outside the write (the migration): the journal is still
            // open, the audit must say so, and running the update again finishes it
            // without putting the flash back.
            EXPECT_NE(std::string::npos, kestsim::format_inspection(inspection).find(
                                             "run the update again (kestsim run), which keeps the new images"))
                << kestsim::format_inspection(inspection);
            Output again = kestsim({"run", root});
            EXPECT_EQ(0, again.status) << again.text;
            EXPECT_TRUE(kestsim::inspect(root).audit.empty());
        }
        auto [with_image, without] = holding(inspection);
        EXPECT_EQ(3, with_image + without);
        EXPECT_TRUE(with_image == 0 || without == 0) << kestsim::format_inspection(inspection);
        if (point.flash_changing) {
            EXPECT_EQ(0, with_image) << kestsim::format_inspection(inspection);
        }
    }
}

TEST_F(KestsimInterruptTest, CutOffUpdateFailsTheAuditUntilTheNextRunPutsTheFlashBack) {
    const std::string root = "/tmp/cut-off";
    create_and_package(root);
    Output cut = kestsim_interrupted({"run", root}, root, "P:75", [](int) { kill_updaters(); });
    EXPECT_NE(0, cut.status) << cut.text;

    Output inspected = kestsim({"inspect", root});
    EXPECT_EQ(1, inspected.status) << inspected.text;
    EXPECT_TRUE(std::regex_search(inspected.text,
                                  std::regex("the update was interrupted: its journal \\(/volume1/upd@te/b@ckup/"
                                             "journal\\) records the flash being changed, last step \\[.+\\]; run "
                                             "the update again")))
        << inspected.text;
    EXPECT_FALSE(inspected.has("  clean\n")) << inspected.text;

    Output again = kestsim({"run", root});
    ASSERT_EQ(0, again.status) << again.text;
    // The report's first line, after the bar's lines.
    std::vector<std::string> lines = again.lines();
    auto report = std::find_if(lines.begin(), lines.end(), [](const std::string &line) { return line[0] != '['; });
    ASSERT_NE(lines.end(), report) << again.text;
    EXPECT_EQ("First: the previous update was interrupted; the flash was put back to build 700", *report);
    EXPECT_EQ("Verdict: the previous update was interrupted; the flash was put back to build 700; then UPDATED from "
              "2.3.0.700 to 2.3.0.800",
              again.lines().back());
    // Judged against the flash from before the cut-off run: each partition
    // holding the package's image is new, also one written before the cut.
    expect_images_new(again.text, Listing::kReport);
    Output after = kestsim({"inspect", root});
    EXPECT_EQ(0, after.status) << after.text;
    expect_images_new(after.text, Listing::kInspect);
}

// Cut off in the configuration stage: every new image is written and the
// journal says so. Neither the audit nor the next run may treat that as a
// torn write: the next run keeps the new images and finishes the update.
TEST_F(KestsimInterruptTest, CutOffAfterTheWriteIsFinishedWithoutTouchingTheFlash) {
    const std::string root = "/tmp/after-write";
    create_and_package(root);
    const std::string version_before = read_file(root + "/etc.defaults/VERSION");
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    // What such a run leaves: the journal up to the write, the configuration
    // (and with it the installed version) not yet brought forward.
    write_appliance_journal(root, {"flash", "written"});
    write_file(root + "/etc.defaults/VERSION", version_before);
    std::vector<std::string> flash;
    for (int device = 0; device < 8; ++device) flash.push_back(read_file(root + "/dev/mtd" + std::to_string(device)));

    Output inspected = kestsim({"inspect", root});
    EXPECT_EQ(1, inspected.status) << inspected.text;
    EXPECT_TRUE(inspected.has("the update was interrupted after the flash was written: its journal "
                              "(/volume1/upd@te/b@ckup/journal) records every new image written, last step "
                              "[written]; run the update again (kestsim run), which keeps the new images and "
                              "finishes the steps after the write"))
        << inspected.text;
    EXPECT_FALSE(inspected.has("puts the flash back")) << inspected.text;

    Output again = kestsim({"run", root});
    ASSERT_EQ(0, again.status) << again.text;
    EXPECT_TRUE(again.has("First: the previous update was interrupted after its flash was written; this run kept "
                          "the new images\n"))
        << again.text;
    EXPECT_EQ("Verdict: the previous update was interrupted after its flash was written; this run kept the new "
              "images; then UPDATED from 2.3.0.700 to 2.3.0.800",
              again.lines().back());
    for (int device = 0; device < 8; ++device)
        EXPECT_TRUE(flash[device] == read_file(root + "/dev/mtd" + std::to_string(device))) << "mtd" << device;
    expect_images_new(again.text, Listing::kReport);
    Output after = kestsim({"inspect", root});
    EXPECT_EQ(0, after.status) << after.text;
    expect_images_new(after.text, Listing::kInspect);
}

// A flash whose partitions are each whole but not all from the same build
// is no finished update, journal or not.
TEST_F(KestsimInterruptTest, MixOfOldAndNewImagesFailsTheAudit) {
    const std::string root = "/tmp/mixed";
    create_and_package(root);
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    // zImage back to its bytes from before the run.
    write_file(root + "/dev/mtd1", read_file(root + "/sim/kestsim/snapshot/dev/mtd1"));
    Output inspected = kestsim({"inspect", root});
    EXPECT_EQ(1, inspected.status) << inspected.text;
    EXPECT_TRUE(inspected.has("the flash mixes old and new images: the package's image is on mtd2 [rd.gz], "
                              "mtd3 [AllLib.tgz] but not on mtd1 [zImage]; run the update again"))
        << inspected.text;
}

}  // namespace
}  // namespace kest::testing
