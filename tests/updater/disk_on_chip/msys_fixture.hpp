// Test support: a simulated disk-on-chip appliance, the package directory,
// and the chip as it was before the update for comparison afterwards.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/run/run_state.hpp"

namespace kest::testing {

namespace sim = kest::sim;

inline constexpr uint32_t kUnit = 16384;

// A small chip in the order of the standard edition's table: the movable
// partitions first (spare units: RedBoot 1, zImage 1, rd.gz 1, AllLib.tgz
// 2), then the fixed ones. Most of the chip's 967 units stay unused, which
// keeps the files small.
inline sim::MSysLayout small_chip() {
    sim::MSysLayout layout;
    layout.partitions = {
        {"RedBoot", 4, 0xa448},        {"zImage", 6, 0x11234},       {"rd.gz", 8, 0x1c000},
        {"AllLib.tgz", 10, 0x20000},   {"vendor", 1, 0x4000},        {"kestcfg", 2, 0x5000},
        {"RedBoot Config", 1, 0x1000}, {"FIS Directory", 1, 0x800},
    };
    return layout;
}

class MSysTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        UPDTSelectEdition(0);
        gblGroupUpdate = 0;
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", kPackage);
        std::snprintf(gszVolume, sizeof gszVolume, "%s", "/volume1");
        std::filesystem::create_directories(kPackage);
        UPDTReleasePackageFiles();
    }
    void TearDown() override { gblGroupUpdate = 0; }

    void build(const sim::MSysLayout &layout = small_chip()) {
        layout_ = layout;
        auto problems = sim::build_msys("/", layout_);
        ASSERT_TRUE(problems.empty()) << problems.front();
        for (int device = 0; device < sim::kMSysDevices; ++device) before_[device] = this->device(device);
    }

    static std::string device(int number) { return read_file(sim::device_file("/", number)); }

    // A package image of `length` recognisable bytes, different from the chip's.
    static std::string add_image(const std::string &file, uint32_t length) {
        std::string bytes = sim::pattern_bytes("new " + file, length);
        write_file(std::string(kPackage) + "/" + file, bytes);
        UPDTReleasePackageFiles();  // the next stage pins the package as it is now
        return bytes;
    }

    // What the partition reads: the device file, and erased bytes where the
    // file is shorter than the partition, up to its current size.
    static std::string reads(int number) {
        auto chip = sim::read_msys("/");
        std::string bytes = device(number);
        size_t size = chip ? chip->units[static_cast<size_t>(number)] * size_t{kUnit} : 0;
        if (bytes.size() < size) bytes.append(size - bytes.size(), '\xff');
        return bytes;
    }

    static std::string padded(std::string bytes, uint32_t units) {
        bytes.resize(size_t{units} * kUnit, '\xff');
        return bytes;
    }

    std::array<uint32_t, sim::kMSysDevices> units_before() const {
        std::array<uint32_t, sim::kMSysDevices> units{};
        for (size_t i = 0; i < units.size(); ++i) units[i] = layout_.partitions[i].units;
        return units;
    }

    static void expect_sound() {
        for (const std::string &problem : sim::audit_msys("/")) ADD_FAILURE() << "audit: " << problem;
    }

    // Every partition and the division as before the update.
    void expect_as_before() const {
        for (int number = 0; number < sim::kMSysDevices; ++number)
            EXPECT_TRUE(device(number) == before_[number]) << "/dev/mtd" << number;
        auto chip = sim::read_msys("/");
        ASSERT_TRUE(chip);
        EXPECT_EQ(units_before(), chip->units);
    }

    static constexpr const char *kPackage = "/volume1/upd@te";

    sim::MSysLayout layout_;
    std::array<std::string, sim::kMSysDevices> before_;
};

}  // namespace kest::testing
