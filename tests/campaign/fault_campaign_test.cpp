// The fault campaign: the update of a simulated standard appliance from
// build 700 to 800, run once cleanly and then once for every fault the
// simulated flash can inject into it: each flash request of the clean run
// failing, a read-back corruption of each written partition (once, and for
// every write and the rollback's first), an unreadable backup of each
// partition (alone and with the first placement failing), a second fault on
// each request of a rollback, and kills at evenly spread points of the run,
// each followed by a re-run. Every run prints one line (fault, exit status,
// final status record, each partition and the FIS directory old, new or
// torn, whether the run's claim is true) and the campaign a summary.
//
// The bar: no false claim, no torn partition after a run that reports a
// rollback, and every re-run after a kill ends all new or all old.
//
// The same campaign runs on a second appliance whose boot loader's FIS
// entry has a data length of 0 (all of its partition looks spare) with a
// package whose kernel outgrew its partition; there, in addition, no run
// and no rollback may send the boot loader's device a single request.
//
// Too long for `make test`: `make campaign` runs it (and .ci/run).
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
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
constexpr int kFisDevice = 7;
constexpr int kKills = 20;

struct Fault {
    std::string name;                  // as printed
    std::vector<std::string> lines;    // lines of sim/flash/faults
    bool migration_fails = false;      // the configuration pass fails (code 17)
    int kill_at_record = 0;            // SIGKILL at this progress record (1-based), then a re-run
};

// What one run left.
struct Outcome {
    int status = -1;
    std::string final_record;
    std::vector<std::string> requests;  // requests.log after the run
    std::string states;                 // "mtd1 new ... fis new"
    std::string overall;                // "old", "new" or "mixed"
    bool torn = false;
    bool boot_loader_touched = false;  // a request went to mtd0
    std::vector<std::string> audit;    // what the flash audit found wrong
    std::string syslog;
};

class Campaign : public ApplianceTest {
protected:
    // A fresh appliance of build 700 with the package of build 800.
    void fresh(const Fault &fault) {
        reset_appliance_root();
        auto problems = ks::create_appliance("/", appliance_);
        ASSERT_TRUE(problems.empty()) << problems.front();
        problems = ks::create_package("/", package_);
        ASSERT_TRUE(problems.empty()) << problems.front();
        if (fault.migration_fails) fs::create_directories("/usr/kest/etc/manutil.conf/inside");
        std::string faults;
        for (const std::string &line : fault.lines) faults += line + "\n";
        write_file(sim::flash_state_path("/", "faults"), faults);
        if (old_.empty())
            for (int device = 0; device < kDevices; ++device) old_[device] = read_file(sim::device_file("/", device));
    }

    UpdaterOutcome run(int kill_at_record = 0) {
        UpdaterStart start{install_updater(kPackage), {}};
        start.argv = {start.program};
        int seen = 0;
        if (kill_at_record > 0)
            start.on_record = [&seen, kill_at_record](pid_t pid, const std::string &) {
                if (++seen == kill_at_record) ::kill(pid, SIGKILL);
            };
        return run_updater(start);
    }

    Outcome look(const UpdaterOutcome &run) const {
        Outcome outcome;
        outcome.status = run.status;
        outcome.final_record = run.final_record();
        outcome.requests = sim::flash_requests("/");
        for (const std::string &request : outcome.requests)
            if (request.rfind("mtd0 ", 0) == 0) outcome.boot_loader_touched = true;
        outcome.syslog = run.syslog;
        bool all_old = true, all_new = true;
        for (int device = 0; device < kDevices; ++device) {
            std::string bytes = read_file(sim::device_file("/", device));
            bool is_old = bytes == old_.at(device);
            bool is_new = new_.empty() ? false : bytes == new_.at(device);
            std::string state = is_old && is_new ? "same" : is_old ? "old" : is_new ? "new" : "torn";
            if (device != kFisDevice && state == "torn") outcome.torn = true;
            all_old &= is_old;
            all_new &= is_new;
            outcome.states += (device == kFisDevice ? "fis " : "mtd" + std::to_string(device) + " ") + state + " ";
        }
        outcome.audit = sim::audit_flash("/");
        if (!outcome.audit.empty()) {
            outcome.states += "audit-problems ";
            all_old = all_new = false;
        }
        outcome.overall = all_old ? "old" : all_new ? "new" : "mixed";
        return outcome;
    }

    // Whether the exit status tells the truth about the flash: the rule
    // kestsim gate judges every package by.
    static bool claim_true(const Outcome &outcome) { return ks::gate::claim_true(outcome.status, outcome.overall); }

    void print(const std::string &fault, const Outcome &outcome, bool claim) {
        if (outcome.boot_loader_touched) ++boot_loader_runs_;
        std::printf("run %3d  %-58s exit %3d  %-6s %s claim %s\n", ++runs_, fault.c_str(), outcome.status,
                    outcome.final_record.c_str(), outcome.states.c_str(), claim ? "true" : "FALSE");
        // A failed audit is rare and depends on where a kill landed: show
        // what it found and the flash's last requests, since the run is gone.
        for (const std::string &problem : outcome.audit) std::printf("         audit: %s\n", problem.c_str());
        if (!outcome.audit.empty()) {
            size_t from = outcome.requests.size() > 8 ? outcome.requests.size() - 8 : 0;
            for (size_t at = from; at < outcome.requests.size(); ++at)
                std::printf("         request: %s\n", outcome.requests[at].c_str());
        }
        std::fflush(stdout);
    }

    // Runs the update with `fault` and judges it; a kill is followed by a
    // re-run without faults.
    Outcome campaign_run(const Fault &fault) {
        fresh(fault);
        Outcome outcome = look(run(fault.kill_at_record));
        bool claim = claim_true(outcome);
        print(fault.name, outcome, claim);
        if (!claim) ++false_claims_;
        bool reports_rollback = outcome.status == 17 || outcome.status == 20;
        if (reports_rollback && outcome.torn) ++torn_after_rollback_;
        if (fault.kill_at_record > 0) {
            ++kills_;
            write_file(sim::flash_state_path("/", "faults"), "");
            Outcome rerun = look(run());
            bool rerun_claim = claim_true(rerun) && rerun.status != -1;
            print("  re-run after " + fault.name, rerun, rerun_claim);
            if (!rerun_claim) ++false_claims_;
            if (rerun.overall == "old" || rerun.overall == "new") ++kills_resolved_;
            if ((rerun.status == 17 || rerun.status == 20) && rerun.torn) ++torn_after_rollback_;
        }
        return outcome;
    }

    // "fail mtdN <request> errno 5 attempts K" for every request of a log,
    // from line `from` on, K counting that device's requests of that kind.
    static std::vector<Fault> failing_each_request(const std::vector<std::string> &requests, size_t from,
                                                   const Fault &first) {
        std::vector<Fault> faults;
        std::map<std::string, int> attempts;
        for (size_t index = 0; index < requests.size(); ++index) {
            std::istringstream words(requests[index]);
            std::string device, request;
            words >> device >> request;
            int attempt = ++attempts[device + " " + request];
            if (index < from) continue;
            Fault fault = first;
            std::string line = "fail " + device + " " + request + " errno 5 attempts " + std::to_string(attempt);
            fault.lines.push_back(line);
            fault.name = (first.name.empty() ? "" : first.name + " + ") + line;
            faults.push_back(fault);
        }
        return faults;
    }

    void run_campaign();

    ks::ApplianceSpec appliance_;
    ks::PackageSpec package_;
    std::string corrupt_offset_ = "0x2000";  // inside every image of the package
    std::map<int, std::string> old_, new_;
    int boot_loader_runs_ = 0;  // runs that sent the boot loader a request
    int runs_ = 0, false_claims_ = 0, torn_after_rollback_ = 0, kills_ = 0, kills_resolved_ = 0;
};

void Campaign::run_campaign() {
    // The clean run: what "new" is, and the requests and records to vary.
    fresh(Fault{});
    UpdaterOutcome clean_run = run();
    ASSERT_EQ(0, clean_run.status) << clean_run.syslog;
    for (int device = 0; device < kDevices; ++device) new_[device] = read_file(sim::device_file("/", device));
    Outcome clean = look(clean_run);
    print("none", clean, claim_true(clean));
    ASSERT_EQ("new", clean.overall);
    const size_t records = clean_run.records.size();

    std::vector<int> written;
    for (int device = 0; device < kDevices; ++device)
        if (new_[device] != old_[device] && device != kFisDevice) written.push_back(device);
    ASSERT_FALSE(written.empty());

    std::vector<Fault> faults = failing_each_request(clean.requests, 0, Fault{});
    for (int device : written)
        for (int erases : {1, 4}) {
            std::string line = "corrupt mtd" + std::to_string(device) + " offset " + corrupt_offset_ + " erases " +
                               std::to_string(erases);
            faults.push_back(Fault{line, {line}});
        }
    for (const ks::FisEntry &entry : ks::parse_fis_directory(old_[kFisDevice])) {
        std::string line = std::string("unreadable ") + kPackage + "/b@ckup/mtd_" + entry.name;
        faults.push_back(Fault{line, {line}});
        std::string place = "fail mtd" + std::to_string(written.front()) + " place errno 5 attempts 1";
        faults.push_back(Fault{line + " + " + place, {line, place}});
    }
    for (const Fault &fault : faults) campaign_run(fault);

    // A second fault on each request of a rollback: after the first written
    // partition failing, the last one failing, and the migration failing.
    std::vector<Fault> firsts;
    for (int device : {written.front(), written.back()}) {
        std::string line = "fail mtd" + std::to_string(device) + " erase errno 5 attempts 1 2 3";
        firsts.push_back(Fault{line, {line}});
    }
    firsts.push_back(Fault{"migration fails", {}, true});
    for (const Fault &first : firsts) {
        Outcome outcome = campaign_run(first);
        // The rollback's requests follow the write's: the last failing one,
        // or, after a migration failure, every request of a clean write.
        size_t from = first.migration_fails ? clean.requests.size() : 0;
        for (size_t index = 0; index < outcome.requests.size(); ++index)
            if (outcome.requests[index].find(" errno ") != std::string::npos) from = index + 1;
        for (const Fault &second : failing_each_request(outcome.requests, from, first)) campaign_run(second);
    }

    // Kills at evenly spread progress records, each followed by a re-run.
    for (int kill = 1; kill <= kKills; ++kill) {
        Fault fault;
        fault.kill_at_record = static_cast<int>(kill * records / (kKills + 1));
        fault.name = "kill at progress record " + std::to_string(fault.kill_at_record) + "/" + std::to_string(records);
        campaign_run(fault);
    }

    std::printf("campaign: %d runs, %d false claims, %d torn partitions after a reported rollback, "
                "%d kills, %d re-runs after a kill all old or all new, %d runs sent the boot loader a request\n",
                runs_, false_claims_, torn_after_rollback_, kills_, kills_resolved_, boot_loader_runs_);
    EXPECT_EQ(0, false_claims_);
    EXPECT_EQ(0, torn_after_rollback_);
    EXPECT_EQ(kills_, kills_resolved_);
}

TEST_F(Campaign, EveryFaultEndsAllOldOrAllNewWithATrueClaim) {
    run_campaign();
    // The standard package carries no boot loader image.
    EXPECT_EQ(0, boot_loader_runs_);
}

TEST_F(Campaign, BootLoaderWithDataLength0IsNeverTouched) {
    appliance_.fis_damage.push_back({"RedBoot", "datalen", 0});
    package_.images = std::vector<ks::PackageImage>{{"zImage", 900000}, {"rd.bin", 100}};
    corrupt_offset_ = "0x10";
    run_campaign();
    EXPECT_EQ(0, boot_loader_runs_);
}

}  // namespace
}  // namespace kest::testing
