// Test programs start here: refuse to run outside the appliance sandbox, so
// a test started by hand cannot touch the host's /etc, /tmp or devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/appliance.hpp"
#include "sdk/support/log.hpp"

namespace {

// A failed test shows the system log it produced: the first thing to read
// where no debugger is at hand (a run under emulation).
class LogOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override {
        if (!info.result()->Failed()) return;
        std::fprintf(stderr, "system log of %s.%s:\n", info.test_suite_name(), info.name());
        for (const kest::log::Entry &entry : kest::log::captured())
            std::fprintf(stderr, "  <%d> %s\n", entry.priority, entry.text.c_str());
    }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!kest::testing::in_sandbox()) {
        // A command that works from any directory: absolute paths, and the
        // sources and the build visible inside, as ctest runs it.
        char program[4096] = {};
        if (::realpath("/proc/self/exe", program) == nullptr) std::snprintf(program, sizeof program, "%s", argv[0]);
        std::fprintf(stderr,
                     "%s: must run inside the appliance sandbox (or through ctest):\n"
                     "  %s/tools/kest-sandbox --fresh %s/sandbox --ro-bind %s --ro-bind %s -- %s\n",
                     argv[0], KEST_SOURCE_DIR, KEST_BINARY_DIR, KEST_SOURCE_DIR, KEST_BINARY_DIR, program);
        return 2;
    }
    kest::log::capture(true);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogOnFailure);
    return RUN_ALL_TESTS();
}
