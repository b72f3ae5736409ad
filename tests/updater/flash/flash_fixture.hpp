// Test support: a simulated appliance flash with its FIS directory read the
// way the run sequence reads it, the package directory, and the state of
// every partition before the update for comparison afterwards.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <kest/mtd.h>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "sdk/support/byte_order.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/run/run_state.hpp"

namespace kest::testing {

namespace sim = kest::sim;

inline constexpr uint32_t kBlock = 0x10000;

// The standard edition's flash, in flash order (so in FIS directory order):
// the movable partitions side by side from the bottom, then the fixed ones,
// the boot loader and the FIS directory at the top. Every partition locked.
inline sim::FlashLayout standard_flash() {
    sim::FlashLayout layout;
    layout.base = 0xffea0000;
    layout.size = 22 * kBlock;
    layout.erase_size = kBlock;
    layout.partitions = {
        {"zImage", 1, 6 * kBlock, 0x41234, true, {}},
        {"rd.gz", 2, 4 * kBlock, 0x3a000, true, {}},
        {"AllLib.tgz", 3, 6 * kBlock, 0x50000, true, {}},
        {"vendor", 4, 1 * kBlock, 0x10000, true, {}},
        {"kestcfg", 5, 1 * kBlock, 0x8000, true, {}},
        {"RedBoot Config", 6, 1 * kBlock, 0x1000, true, {}},
        {"RedBoot", 0, 2 * kBlock, 2 * kBlock, true, {}},
        {"FIS Directory", 7, 1 * kBlock, 8 * 256, true, {}},
    };
    return sim::placed(layout);
}

// The lumo edition's flash as its boot loader lays it out, in the order of
// the edition's table.
inline sim::FlashLayout lumo_flash() { return sim::lumo_m5x_flash(); }

class FlashTest : public ApplianceTest {
protected:
    void SetUp() override {
        ApplianceTest::SetUp();
        UPDTSelectEdition(0);
        set_package_dir("/volume1/upd@te");
        // No journal of an earlier test stays open, nor its backups.
        UPDTJournalRemove();
        UPDTReleasePackageFiles();
    }

    void set_package_dir(const std::string &dir) {
        ASSERT_LT(dir.size(), sizeof gszPackageDir);
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", dir.c_str());
        std::filesystem::create_directories(dir);
    }

    // Builds the flash and reads its FIS directory; remembers every device.
    void build(const sim::FlashLayout &layout) {
        layout_ = sim::placed(layout);
        auto problems = sim::build_flash("/", layout_);
        ASSERT_TRUE(problems.empty()) << problems.front();
        int bytes = 0;
        ASSERT_GT(KESTMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes), 0);
        fis_.assign(static_cast<size_t>(bytes), 0);
        fis_count_ = KESTMTDGetPartitionInfo(gszDevMtdPartition, fis_.data(), bytes, &bytes);
        ASSERT_EQ(static_cast<int>(layout_.partitions.size()), fis_count_);
        for (const sim::FlashPartition &p : layout_.partitions) before_[p.device] = device(p.device);
        before_states_ = sim::read_devices("/");
    }

    static std::string device(int number) { return read_file(sim::device_file("/", number)); }

    // A package image of `length` recognisable bytes, different from the flash's.
    std::string add_image(const std::string &file, uint32_t length) {
        std::string bytes = sim::pattern_bytes("new " + file, length);
        write_file(std::string(gszPackageDir) + "/" + file, bytes);
        UPDTReleasePackageFiles();  // the next stage pins the package as it is now
        return bytes;
    }

    const sim::FlashPartition &partition(const std::string &name) const {
        for (const sim::FlashPartition &p : layout_.partitions)
            if (p.name == name) return p;
        throw std::runtime_error("no partition " + name);
    }

    // The FIS directory partition as it must be after the entries of `moved`
    // were rewritten: {name, {flash base, size, data length}}.
    std::string fis_with(const std::map<std::string, std::array<uint32_t, 3>> &moved) const {
        const sim::FlashPartition &fis = partition("FIS Directory");
        std::string bytes = before_.at(fis.device);
        for (size_t index = 0; index < layout_.partitions.size(); ++index) {
            auto found = moved.find(layout_.partitions[index].name);
            if (found == moved.end()) continue;
            auto *entry = reinterpret_cast<unsigned char *>(bytes.data()) + index * KESTMTD_FIS_ENTRY_SIZE;
            kest::store_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE, found->second[0]);
            kest::store_be32(entry + KESTMTD_FIS_OFF_SIZE, found->second[1]);
            kest::store_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH, found->second[2]);
        }
        return bytes;
    }

    static std::string padded(const std::string &image, uint32_t size) {
        return image + std::string(size - image.size(), '\xff');
    }

    void expect_sound() const {
        for (const std::string &problem : sim::audit_flash("/")) ADD_FAILURE() << "audit: " << problem;
    }

    // Every partition, its place and the FIS directory as before the update.
    void expect_as_before() const {
        for (const auto &[number, bytes] : before_) EXPECT_TRUE(device(number) == bytes) << "/dev/mtd" << number;
        auto states = sim::read_devices("/");
        ASSERT_EQ(before_states_.size(), states.size());
        for (size_t i = 0; i < states.size(); ++i) {
            EXPECT_EQ(before_states_[i].offset, states[i].offset) << states[i].name;
            EXPECT_EQ(before_states_[i].size, states[i].size) << states[i].name;
        }
    }

    // The devices the kernel carried out requests of one kind ("erase",
    // "place", ...) for, in order, as "mtd2".
    static std::vector<std::string> carried_out(const std::string &kind) {
        std::vector<std::string> devices;
        for (const std::string &line : sim::flash_requests("/")) {
            size_t space = line.find(' ');
            bool ok = line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0;
            if (ok && space != std::string::npos && line.compare(space + 1, kind.size() + 1, kind + " ") == 0)
                devices.push_back(line.substr(0, space));
        }
        return devices;
    }

    sim::FlashLayout layout_;
    std::vector<unsigned char> fis_;
    int fis_count_ = 0;
    std::map<int, std::string> before_;
    std::vector<sim::DeviceState> before_states_;
};

}  // namespace kest::testing
