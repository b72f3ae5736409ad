// Package faults: the update of a simulated standard appliance from build
// 700 to 800 with a package whose files, manifest or signature are damaged,
// and with the policy that asks for a signed package. Every such run must
// end with the package refused (code 26, final record A:-26) before
// anything changed: the flash byte for byte as before and passing the audit,
// no flash request made, no backup folder, the settings untouched. Good
// packages (signed, and old-style ones without a manifest when no policy
// asks for a signature) must still install.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "sdk/support/package_manifest.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "updater/analysis/check_package.hpp"
#include "updater/updater_run.hpp"

namespace fs = std::filesystem;
namespace ks = kest::kestsim;
namespace sim = kest::sim;
namespace pkg = kest::package;

namespace kest::testing {
namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr int kDevices = 8;
constexpr const char *kKeys = "/tmp/test.own/keys";

std::string in_package(const std::string &name) { return std::string(kPackage) + "/" + name; }

struct PackageFault {
    std::string name;
    std::function<void()> damage;  // applied to the signed package of build 800
    std::string policy = {};       // update_require_signed in "/etc.defaults/kestinfo.conf", when set
    bool no_manifest = false;      // an old-style package
    std::string says = "damaged";  // what the message file tells the user
};

class PackageCampaign : public ApplianceTest {
protected:
    // A fresh appliance of build 700 that trusts the maker's key, with the
    // package of build 800 signed by it (or without manifest).
    void fresh(const PackageFault &fault) {
        reset_appliance_root();
        // New keys for every run: the root's reset takes /tmp with it.
        fs::remove_all(kKeys);
        fs::create_directories(kKeys);
        ASSERT_TRUE(ks::make_key_pair(kKeys, "maker", maker_).empty());
        ASSERT_TRUE(ks::make_key_pair(kKeys, "stranger", stranger_).empty());
        ks::ApplianceSpec spec;
        std::string error;
        std::optional<ks::ContentEdit> trust = ks::trusted_key_edit(maker_.public_key, error);
        ASSERT_TRUE(trust) << error;
        spec.edits.push_back(*trust);
        if (!fault.policy.empty())
            spec.edits.push_back(
                {ks::ContentEdit::Kind::kSetKey, "/etc.defaults/kestinfo.conf", kUPDTRequireSignedKey, fault.policy});
        auto problems = ks::create_appliance("/", spec);
        ASSERT_TRUE(problems.empty()) << problems.front();
        ks::PackageSpec package;
        package.manifest = !fault.no_manifest;
        if (!fault.no_manifest) package.sign_key = maker_.private_key;
        problems = ks::create_package("/", package);
        ASSERT_TRUE(problems.empty()) << problems.front();
        if (fault.damage) fault.damage();
        for (int device = 0; device < kDevices; ++device) before_[device] = read_file(sim::device_file("/", device));
        settings_ = read_file("/etc/kestinfo.conf");
    }

    UpdaterOutcome run() {
        UpdaterStart start{install_updater(kPackage), {}};
        start.argv = {start.program};
        return run_updater(start);
    }

    // What is wrong with a refused run, or empty when it left everything as it was.
    std::string untouched(const UpdaterOutcome &outcome) const {
        std::string wrong;
        for (int device = 0; device < kDevices; ++device)
            if (read_file(sim::device_file("/", device)) != before_.at(device))
                wrong += " mtd" + std::to_string(device) + " changed;";
        for (const std::string &problem : sim::audit_flash("/")) wrong += " audit: " + problem + ";";
        for (const std::string &request : sim::flash_requests("/"))
            if (request.find(" info ") == std::string::npos) wrong += " request: " + request + ";";
        if (fs::exists(in_package("b@ckup"))) wrong += " backup folder made;";
        if (read_file("/etc/kestinfo.conf") != settings_) wrong += " settings changed;";
        if (outcome.records != std::vector<std::string>{"A:0", "A:-26"}) wrong += " records beyond A:0;";
        return wrong;
    }

    // The package's file `name` rewritten by `change`.
    static std::function<void()> edit(const std::string &name, std::function<void(std::string &)> change) {
        return [name, change] {
            std::string bytes = read_file(in_package(name));
            change(bytes);
            write_file(in_package(name), bytes);
        };
    }

    ks::KeyPairFiles maker_, stranger_;
    std::map<int, std::string> before_;
    std::string settings_;
};

TEST_F(PackageCampaign, EveryPackageFaultIsRefusedWithTheFlashUntouched) {
    std::vector<PackageFault> faults;
    for (const char *image : {"zImage", "rd.bin", "AllLib.tgz"}) {
        const std::string name = image;
        faults.push_back({name + " one byte short", edit(name, [](std::string &b) { b.pop_back(); })});
        faults.push_back({name + " cut to half", edit(name, [](std::string &b) { b.resize(b.size() / 2); })});
        faults.push_back({name + " one byte flipped", edit(name, [](std::string &b) { b[b.size() / 2] ^= 0x01; })});
    }
    faults.push_back({"an image not in the manifest (vendor)", [] { write_file(in_package("vendor"), "vendor"); }});
    faults.push_back({"the manifest's rd.bin line removed", edit(pkg::kManifestName, [](std::string &text) {
                          size_t line = text.find(" rd.bin\n");
                          size_t start = text.rfind('\n', line);
                          start = start == std::string::npos ? 0 : start + 1;
                          text.erase(start, line + 8 - start);
                      }),
                      "", false, "not signed"});  // the signature no longer holds
    faults.push_back({"signed by an unknown key",
                      [this] { ASSERT_TRUE(ks::sign_manifest("/", kPackage, stranger_.private_key).empty()); },
                      "", false, "not signed"});
    faults.push_back({"signature over another manifest", [this] {
                          std::string manifest = read_file(in_package(pkg::kManifestName));
                          write_file(in_package(pkg::kManifestName), manifest + std::string(64, '0') + " 0 extra\n");
                          write_file(in_package("extra"), "");
                          ASSERT_TRUE(ks::sign_manifest("/", kPackage, maker_.private_key).empty());
                          write_file(in_package(pkg::kManifestName), manifest);
                      },
                      "", false, "not signed"});
    auto unsigned_package = [] { fs::remove(in_package(pkg::kSignatureName)); };
    faults.push_back({"a trusted key, no signature", unsigned_package, "", false, "not signed"});
    faults.push_back({"policy on, no signature", unsigned_package, "yes", false, "not signed"});
    faults.push_back({"policy on, old-style package", {}, "yes", true, "not signed"});
    // Installed keys ask for signatures unless the policy says no, and a
    // policy that is not a plain no does not turn them off.
    faults.push_back({"a trusted key, old-style package", {}, "", true, "not signed"});
    faults.push_back({"policy [true], old-style package", {}, "true", true, "not signed"});
    faults.push_back({"policy [yes ] (a blank), old-style package", {}, "yes ", true, "not signed"});
    faults.push_back({"policy [nein], old-style package", {}, "nein", true, "not signed"});

    int refused = 0;
    for (const PackageFault &fault : faults) {
        SCOPED_TRACE(fault.name);
        fresh(fault);
        UpdaterOutcome outcome = run();
        std::string wrong = untouched(outcome);
        if (!outcome.message || outcome.message->find(fault.says) == std::string::npos)
            wrong += " message does not say " + fault.says + ";";
        const bool good = outcome.status == kUPDTPackageRefused && wrong.empty();
        refused += good;
        std::printf("package fault  %-40s exit %3d  %-6s %s\n", fault.name.c_str(), outcome.status,
                    outcome.final_record().c_str(), good ? "refused, untouched" : ("WRONG:" + wrong).c_str());
        std::fflush(stdout);
        EXPECT_EQ(outcome.status, kUPDTPackageRefused) << outcome.syslog;
        EXPECT_EQ(wrong, "");
    }
    std::printf("package campaign: %zu faults, %d refused with the flash untouched\n", faults.size(), refused);
}

TEST_F(PackageCampaign, SignedAndOldStylePackagesInstall) {
    struct Good {
        std::string name;
        PackageFault setup;
    };
    const Good goods[] = {
        {"signed by the maker", {}},
        {"signed, policy on", {"", {}, "yes"}},
        {"old-style, policy off", {"", {}, "no", true}},
        {"old-style, policy [ Off ]", {"", {}, " Off ", true}},
    };
    for (const Good &good : goods) {
        SCOPED_TRACE(good.name);
        fresh(good.setup);
        UpdaterOutcome outcome = run();
        EXPECT_EQ(outcome.status, 0) << outcome.syslog;
        EXPECT_EQ(outcome.final_record(), "R:0");
        EXPECT_TRUE(sim::audit_flash("/").empty());
        EXPECT_NE(read_file(sim::device_file("/", 1)), before_.at(1)) << "zImage not written";
        if (!good.setup.no_manifest) {
            EXPECT_TRUE(outcome.logged("package signed by trusted key " + maker_.fingerprint)) << outcome.syslog;
        }
        std::printf("good package   %-40s exit %3d  %s\n", good.name.c_str(), outcome.status,
                    outcome.final_record().c_str());
    }
}

}  // namespace
}  // namespace kest::testing
