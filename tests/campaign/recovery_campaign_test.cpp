// The recovery campaign: the update of a simulated appliance from build 700
// to 800 under faults that outlast a single attempt and under kills and
// signals at the places the fault campaign does not reach: every attempt of
// each request kind failing on each written partition (alone, and during
// the way back of a failing migration), kills inside the migration and
// inside the next run's recovery, termination requests during the recovery,
// a re-run whose kernel refuses the MTD driver buffer, and kills on a
// disk-on-chip. After each of them the next clean run must end 0 with the
// flash all new and the configuration equal to that of a clean update.
//
// The bar: no false claim (above all no 25 with the flash all old), every
// interrupted or failed update followed by a clean run that completes it,
// a configuration after it equal to the clean update's, and no temporary
// file left beside the files the update rewrites.
//
// Part of `make campaign` (tests/campaign is one program).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "tools/kestsim/gate.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "updater/updater_run.hpp"

namespace fs = std::filesystem;
namespace ks = kest::kestsim;
namespace sim = kest::sim;

namespace kest::testing {
namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr int kDevices = 8;

// Where a run is stopped, counted from its start.
struct Stop {
    std::string record = {};  // at this progress record (empty: never)
    size_t requests = 0;    // or once the flash has carried out this many more requests
    int signal = SIGKILL;
    int delay_ms = 0;       // after the record, this long
};

struct Scenario {
    std::string name;
    bool msys = false;
    bool migration_fails = false;                 // the first run's configuration pass fails
    std::vector<std::string> faults = {};         // the first run's flash faults
    std::vector<Stop> stops = {};                 // one per run before the clean one
    std::string refused_buffer_rerun = {};        // the second run's kernel refuses the buffer ("errno 12")
};

// The configuration files the update may change, as a clean update leaves them.
using Configuration = std::map<std::string, std::string>;

Configuration configuration() {
    Configuration files;
    std::error_code ignored;
    for (const char *dir : {"/etc", "/usr/kest/etc"})
        for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_regular_file(ignored)) files[it->path().string()] = read_file(it->path().string());
    return files;
}

class RecoveryCampaign : public ApplianceTest {
protected:
    void fresh(const Scenario &scenario) {
        reset_appliance_root();
        ks::ApplianceSpec spec;
        if (scenario.msys) spec.chip = ks::default_chip();
        auto problems = ks::create_appliance("/", spec);
        ASSERT_TRUE(problems.empty()) << problems.front();
        ks::PackageSpec package;
        problems = ks::create_package("/", package);
        ASSERT_TRUE(problems.empty()) << problems.front();
        if (scenario.migration_fails) fs::create_directories("/usr/kest/etc/manutil.conf/inside");
        std::string faults;
        for (const std::string &line : scenario.faults) faults += line + "\n";
        write_file(sim::flash_state_path("/", "faults"), faults);
        old_.clear();
        for (int device = 0; device < kDevices; ++device) old_[device] = read_file(sim::device_file("/", device));
    }

    UpdaterOutcome run(const Stop &stop = {}) {
        UpdaterStart start{install_updater(kPackage), {}};
        start.argv = {start.program};
        std::thread stopper;
        std::atomic<bool> stopped{false};
        const size_t requests = requests_now();
        start.on_record = [&](pid_t pid, const std::string &record) {
            if (stop.record.empty() || record != stop.record || stopper.joinable()) return;
            stopper = std::thread([&, pid] {
                for (int wait = 0; stop.requests > 0 && wait < 50000 && requests_now() < requests + stop.requests;
                     ++wait)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(stop.delay_ms));
                stopped = ::kill(pid, stop.signal) == 0;
            });
        };
        UpdaterOutcome outcome = run_updater(start);
        if (stopper.joinable()) stopper.join();
        return outcome;
    }

    size_t requests_now() const {
        return msys_ ? sim::msys_requests("/").size() : sim::flash_requests("/").size();
    }

    // "old", "new" or "mixed"; torn partitions and audit problems make it mixed.
    std::string flash_state() const {
        bool all_old = true, all_new = true;
        for (int device = 0; device < kDevices; ++device) {
            std::string bytes = read_file(sim::device_file("/", device));
            all_old &= bytes == old_.at(device);
            all_new &= bytes == new_.at(device);
        }
        bool sound = msys_ ? sim::audit_msys("/").empty() : sim::audit_flash("/").empty();
        return !sound ? "mixed" : all_old ? "old" : all_new ? "new" : "mixed";
    }

    static bool claim_true(int status, const std::string &flash) { return kest::kestsim::gate::claim_true(status, flash); }

    static std::vector<std::string> temporaries() {
        std::vector<std::string> left;
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator("/etc", ignored)) {
            std::string name = entry.path().filename().string();
            size_t dot = name.rfind('.');
            if (dot != std::string::npos && name.size() - dot == 7 && name.find(".XXXXXX") == std::string::npos &&
                fs::exists("/etc/" + name.substr(0, dot)))
                left.push_back(entry.path().string());
        }
        return left;
    }

    // One run, judged and printed.
    int judged(const std::string &label, const UpdaterOutcome &outcome) {
        std::string flash = flash_state();
        bool claim = claim_true(outcome.status, flash);
        std::printf("run %3d  %-70s exit %3d  %-6s flash %-5s claim %s\n", ++runs_, label.c_str(), outcome.status,
                    outcome.final_record().c_str(), flash.c_str(), claim ? "true" : "FALSE");
        std::fflush(stdout);
        if (!claim) ++false_claims_;
        if (outcome.status == 25 && flash == "old") ++false_alarms_;
        return outcome.status;
    }

    // The scenario's runs, then a clean one that must complete the update.
    void play(const Scenario &scenario) {
        msys_ = scenario.msys;
        fresh(scenario);
        ++scenarios_;
        judged(scenario.name, run(scenario.stops.empty() ? Stop{} : scenario.stops.front()));
        write_file(sim::flash_state_path("/", "faults"), "");
        std::error_code ignored;
        if (scenario.migration_fails) fs::remove_all("/usr/kest/etc/manutil.conf", ignored);
        for (size_t index = 1; index < scenario.stops.size(); ++index) {
            if (index == 1 && !scenario.refused_buffer_rerun.empty())
                write_file("/sim/kernel/mtd_buffer", scenario.refused_buffer_rerun + "\n");
            judged("  then run stopped", run(scenario.stops[index]));
            write_file("/sim/kernel/mtd_buffer", "ok\n");
        }
        UpdaterOutcome last = run();
        int status = judged("  then a clean run", last);
        bool same_configuration = status == 0 && configuration() == (msys_ ? msys_clean_ : clean_);
        std::vector<std::string> left = temporaries();
        if (status == 0 && flash_state() == "new" && same_configuration && left.empty()) {
            ++completed_;
        } else {
            std::printf("    NOT COMPLETED: exit %d, configuration %s, %zu temporaries left\n", status,
                        same_configuration ? "as a clean update's" : "DIFFERS", left.size());
            if (!same_configuration && status == 0)
                for (const auto &[path, bytes] : configuration()) {
                    const Configuration &clean = msys_ ? msys_clean_ : clean_;
                    auto found = clean.find(path);
                    if (found == clean.end() || found->second != bytes) std::printf("      differs: %s\n", path.c_str());
                }
        }
    }

    // A clean update: what "new" is and the configuration it leaves.
    void clean_update(bool msys) {
        msys_ = msys;
        fresh(Scenario{"clean", msys});
        UpdaterOutcome outcome = run();
        ASSERT_EQ(0, outcome.status) << outcome.syslog;
        std::map<int, std::string> &fresh_new = msys ? msys_new_ : flash_new_;
        for (int device = 0; device < kDevices; ++device) fresh_new[device] = read_file(sim::device_file("/", device));
        (msys ? msys_clean_ : clean_) = configuration();
    }

    void use(bool msys) { new_ = msys ? msys_new_ : flash_new_; }

    bool msys_ = false;
    std::map<int, std::string> old_, new_, flash_new_, msys_new_;
    Configuration clean_, msys_clean_;
    int runs_ = 0, scenarios_ = 0, completed_ = 0, false_claims_ = 0, false_alarms_ = 0;
};

TEST_F(RecoveryCampaign, EveryInterruptedOrFailedUpdateIsCompletedByTheNextCleanRun) {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(clean_update(true));
    ASSERT_NO_FATAL_FAILURE(clean_update(false));
    use(false);

    std::vector<Scenario> scenarios;
    // Every attempt of each request kind failing, on each written partition.
    for (int device : {1, 2, 3})
        for (const char *request : {"erase", "info", "place", "unlock"}) {
            std::string line = "fail mtd" + std::to_string(device) + " " + request + " errno 5";
            scenarios.push_back(Scenario{line, false, false, {line}});
        }
    // The same during the way back of a failing migration.
    for (const char *line : {"fail mtd1 erase errno 5 attempts 2 3 4 5 6 7", "fail mtd1 place errno 5 attempts 2 3 4 5 6",
                             "fail mtd2 unlock errno 5 attempts 2 3 4 5 6 7", "fail mtd3 info errno 5 attempts 9 10 11 12 13 14 15 16 17 18 19 20"})
        scenarios.push_back(Scenario{std::string("migration fails + ") + line, false, true, {line}});
    // Kills inside the migration.
    for (int delay : {0, 15, 40})
        scenarios.push_back(Scenario{"kill " + std::to_string(delay) + " ms into the migration", false, false, {},
                                     {Stop{"C:0", 0, SIGKILL, delay}}});
    // Kills and termination requests inside the next run's recovery.
    for (size_t requests : {1, 4, 9})
        scenarios.push_back(Scenario{"kill at P:75, then kill after " + std::to_string(requests) +
                                         " requests of the recovery",
                                     false, false, {}, {Stop{"P:75"}, Stop{"A:100", requests}}});
    for (int signal : {SIGINT, SIGTERM})
        scenarios.push_back(Scenario{std::string("kill at P:75, then ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                         " during the recovery",
                                     false, false, {}, {Stop{"P:75"}, Stop{"A:100", 2, signal}}});
    // A re-run that the kernel refuses the buffer.
    scenarios.push_back(Scenario{"kill at P:64, then a re-run refused the MTD driver buffer", false, false, {},
                                 {Stop{"P:64"}, Stop{}}, "errno 12"});
    for (const Scenario &scenario : scenarios) play(scenario);

    // Kills on a disk-on-chip, in the write and in the migration.
    use(true);
    for (const char *record : {"P:65", "P:70", "C:0"})
        play(Scenario{std::string("disk-on-chip: kill at ") + record, true, false, {}, {Stop{record}}});

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("recovery campaign: %d scenarios, %d runs in %.0f s, %d false claims, %d runs ending 25 with the "
                "flash all old, %d completed by the next clean run with a clean update's configuration\n",
                scenarios_, runs_, seconds, false_claims_, false_alarms_, completed_);
    EXPECT_EQ(0, false_claims_);
    EXPECT_EQ(0, false_alarms_);
    EXPECT_EQ(scenarios_, completed_);
}

}  // namespace
}  // namespace kest::testing
