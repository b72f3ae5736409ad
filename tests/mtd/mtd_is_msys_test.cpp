#include <kest/mtd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/appliance.hpp"

using kest::testing::ApplianceTest;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

class MtdIsMSysTest : public ApplianceTest {};

TEST_F(MtdIsMSysTest, AnswersFromTheFlashTypeCall) {
    struct Case {
        std::optional<std::string> answer;  // /sim/kernel/flash_type; none: the call does not exist
        int msys;
    } cases[] = {
        {"disk-on-chip", 1},  // result 0, bit 0 set
        {"fis", 0},           // result 0, bit 0 clear
        {std::nullopt, 0},    // errno 38: an older kernel, the FIS path
        {"errno 5", 0},       // any other failure
    };
    for (const Case &c : cases) {
        std::remove("/sim/kernel/flash_type");
        if (c.answer) write_file("/sim/kernel/flash_type", *c.answer + "\n");
        std::remove("/sim/kernel/calls.log");
        EXPECT_EQ(c.msys, KESTMTDIsMSys()) << c.answer.value_or("missing");
        EXPECT_EQ("401\n", read_file("/sim/kernel/calls.log"));
    }
}

}  // namespace
