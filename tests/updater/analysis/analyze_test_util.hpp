// Test support for the package analysis tests: a simulated appliance with an
// installed firmware, a disk and an unpacked package, described in one place.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/sim/sim_disk.hpp"
#include "updater/analysis/analyze.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/migration/migrate_test_util.hpp"
#include "updater/run/run_state.hpp"

namespace kest::testing {

inline constexpr const char *kPackageDir = "/volume1/upd@te";

// A first partition of 4000000 sectors: room for every package of these tests.
inline sim::InstalledSystem roomy_system() {
    sim::InstalledSystem system;
    system.disk = {{63, 4000000, 0x83}, {4000063, 1000000, 0x82}, {5000063, 8000000, 0x83}};
    return system;
}

inline sim::FirmwareVersion package_version() {
    sim::FirmwareVersion version;
    version.buildnumber = "800";
    return version;
}

// Every test starts on the standard edition with "/initrd", no flag set and
// the kernel buffer rule at its start value.
class AnalyzeTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        clear_migration_flags();
        gblLumo = 0;
        gblNoInitrd = 0;
        gblMtdDriverBuffer = 1;
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", kPackageDir);
        UPDTReleasePackageFiles();
        KESTIsSupportRAIDForget();
        remove_writeable();
    }
    void TearDown() override {
        remove_writeable();
        clear_migration_flags();
        gblLumo = 0;
        gblNoInitrd = 0;
        gblMtdDriverBuffer = 1;
        KESTIsSupportRAIDForget();
    }

    // "/writeable" lies outside the appliance root the fixture clears.
    static void remove_writeable() {
        std::error_code ignored;
        std::filesystem::remove_all("/writeable", ignored);
    }

    static void describe(const sim::InstalledSystem &system, const sim::FirmwareVersion &package) {
        ASSERT_TRUE(sim::setup_installed_system("", system));
        ASSERT_TRUE(sim::setup_package("", kPackageDir, package));
        UPDTReleasePackageFiles();
    }
};

}  // namespace kest::testing
