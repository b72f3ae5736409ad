// Shared by the flash tests: simulated flash layouts and log checks.
#pragma once

#include <gtest/gtest.h>
#include <syslog.h>

#include <regex>
#include <string>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "sdk/support/log.hpp"

namespace kest::testing {

// The standard edition's eight partitions on a small flash of 4 KiB erase
// blocks, one after the other from 0xff000000, 0x5000 bytes spare at the end.
// RedBoot, "RedBoot Config" and the FIS directory are locked.
inline sim::FlashLayout small_flash() {
    sim::FlashLayout layout;
    layout.base = 0xff000000;
    layout.size = 0x20000;
    layout.erase_size = 0x1000;
    layout.partitions = {
        {"RedBoot", 0, 0x4000, 0x3a00, true, {}},
        {"zImage", 1, 0x8000, 0x7123, false, {}},
        {"rd.gz", 2, 0x6000, 0x5000, false, {}},
        {"AllLib.tgz", 3, 0x4000, 0x2000, false, {}},
        {"vendor", 4, 0x1000, 0x1000, false, {}},
        {"kestcfg", 5, 0x2000, 0x800, false, {}},
        {"RedBoot Config", 6, 0x1000, 0x1000, true, {}},
        {"FIS Directory", 7, 0x1000, 0x800, true, {}},
    };
    return layout;
}

// The lumo edition's flash of the m5x+ model, with zImage, rd.gz and vendor
// unlocked.
inline sim::FlashLayout lumo_flash() {
    sim::FlashLayout layout = sim::lumo_m5x_flash();
    for (sim::FlashPartition &partition : layout.partitions)
        if (partition.device >= 1 && partition.device <= 3) partition.locked = false;
    return layout;
}

class FlashTest : public ApplianceTest {
protected:
    void build(const sim::FlashLayout &layout) {
        auto problems = sim::build_flash("/", layout);
        ASSERT_TRUE(problems.empty()) << problems.front();
        kest::log::clear_captured();
    }

    static std::vector<std::string> audit() { return sim::audit_flash("/"); }

    // True when an error-priority message matches `pattern` as a whole.
    static bool logged(const std::string &pattern) {
        std::regex expression(pattern);
        for (const auto &entry : kest::log::captured())
            if (entry.priority == LOG_ERR && std::regex_match(entry.text, expression)) return true;
        return false;
    }

    // True when an error-priority message is exactly `text`.
    static bool logged_exactly(const std::string &text) {
        for (const auto &entry : kest::log::captured())
            if (entry.priority == LOG_ERR && entry.text == text) return true;
        return false;
    }

    static std::string last_request() {
        auto lines = sim::flash_requests("/");
        return lines.empty() ? std::string() : lines.back();
    }
};

// Starts every test on small_flash(), built, its placed layout at hand.
class SmallFlashTest : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        build(small_flash());
        layout_ = sim::placed(small_flash());
    }

    // The bytes the device held when the flash was built.
    std::string built(int device) const {
        return sim::partition_bytes(layout_, layout_.partitions[static_cast<size_t>(device)]);
    }

    sim::FlashLayout layout_;
};

}  // namespace kest::testing
