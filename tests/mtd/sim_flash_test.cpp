// The simulated flash builder and its audit.
#include <kest/mtd.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mtd/mtd_fixture.hpp"
#include "platform/sim/sim_block_file.hpp"
#include "sdk/support/byte_order.hpp"

using kest::testing::file_exists;
using kest::testing::FlashTest;
using kest::testing::lumo_flash;
using kest::testing::read_file;
using kest::testing::small_flash;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

class SimFlashTest : public FlashTest {
protected:
    static bool mentions(const std::vector<std::string> &problems, const std::string &fragment) {
        for (const auto &problem : problems)
            if (problem.find(fragment) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SimFlashTest, BuiltFlashHoldsTheLayoutAndAuditsClean) {
    build(small_flash());
    EXPECT_TRUE(audit().empty()) << audit().front();
    EXPECT_EQ("base 0xff000000\nsize 0x00020000\nerasesize 0x00001000\nfis mtd7\n", read_file("/sim/flash/geometry"));
    EXPECT_EQ("name rd.gz\noffset 0xff00c000\nsize 0x00006000\nlocked 0\n", read_file("/sim/flash/mtd2"));
    EXPECT_EQ("name RedBoot\noffset 0xff000000\nsize 0x00004000\nlocked 1\n", read_file("/sim/flash/mtd0"));

    // Contents: the pattern up to the data length, erased after it.
    const std::string zimage = read_file("/dev/mtd1");
    ASSERT_EQ(0x8000u, zimage.size());
    EXPECT_EQ(sim::pattern_bytes("zImage", 0x7123), zimage.substr(0, 0x7123));
    EXPECT_EQ(std::string(0x8000 - 0x7123, '\xFF'), zimage.substr(0x7123));
    EXPECT_EQ(read_file("/dev/mtd0"), read_file("/sim/flash/mtd0.locked"));
    EXPECT_FALSE(file_exists("/sim/flash/mtd1.locked"));

    // The directory, read by the library, lists every partition where it lies.
    int bytes = 0;
    ASSERT_EQ(8, KESTMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &bytes));
    std::vector<unsigned char> directory(static_cast<size_t>(bytes));
    ASSERT_EQ(8, KESTMTDGetPartitionInfo("/dev/mtd7", directory.data(), bytes, &bytes));
    sim::FlashLayout placed = sim::placed(small_flash());
    uint32_t expected_base = 0xff000000;
    for (size_t i = 0; i < placed.partitions.size(); ++i) {
        const unsigned char *entry = directory.data() + i * 256;
        const auto &p = placed.partitions[i];
        EXPECT_EQ(p.name, reinterpret_cast<const char *>(entry));
        EXPECT_EQ(expected_base, kest::load_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE)) << p.name;
        EXPECT_EQ(expected_base, *p.offset);
        EXPECT_EQ(p.size, kest::load_be32(entry + KESTMTD_FIS_OFF_SIZE)) << p.name;
        EXPECT_EQ(p.data_length, kest::load_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH)) << p.name;
        expected_base += p.size;
    }
}

TEST_F(SimFlashTest, PartitionsCanBeToldApartByteByByte) {
    build(small_flash());
    const std::string zimage = read_file("/dev/mtd1"), rdgz = read_file("/dev/mtd2");
    int same = 0;
    std::set<char> values;
    for (size_t i = 0; i < 0x5000; ++i) {
        same += zimage[i] == rdgz[i];
        values.insert(zimage[i]);
    }
    EXPECT_LT(same, 0x5000 / 100);
    EXPECT_EQ(256u, values.size()) << "offsets differ within a partition";
    EXPECT_NE(sim::pattern_bytes("zImage", 64), sim::pattern_bytes("zimage", 64));
}

TEST_F(SimFlashTest, RebuildReplacesTheEarlierFlash) {
    write_file("/sim/kernel/flash_type", "disk-on-chip\n");
    write_file("/sim/msys/chip", "capacity 967\n");
    build(small_flash());
    EXPECT_EQ("fis\n", read_file("/sim/kernel/flash_type"));
    EXPECT_FALSE(file_exists("/sim/msys/chip"));
    sim::inject_failure("/", 2, "erase", 5);
    ASSERT_EQ(0, KESTMTDUnlockPartition("/dev/mtd2"));
    build(lumo_flash());
    EXPECT_TRUE(audit().empty()) << audit().front();
    EXPECT_EQ("", read_file("/dev/mtd6"));
    EXPECT_EQ("", read_file("/dev/mtd7"));
    EXPECT_FALSE(file_exists("/sim/flash/mtd6"));
    EXPECT_FALSE(file_exists("/sim/flash/faults"));
    EXPECT_TRUE(sim::flash_requests("/").empty());
    EXPECT_EQ(6u, sim::read_devices("/").size());
    EXPECT_EQ(0x10000u, read_file("/dev/mtd5").size());
}

TEST_F(SimFlashTest, BuilderRefusesAnInconsistentDescription) {
    struct Case {
        const char *problem;
        std::function<void(sim::FlashLayout &)> change;
    } cases[] = {
        {"overlaps [zImage]", [](auto &l) { l.partitions[2].offset = 0xff00b000; }},
        {"outside the flash", [](auto &l) { l.partitions[7].offset = 0xff01f000; l.partitions[7].size = 0x2000; }},
        {"not on an erase block boundary", [](auto &l) { l.partitions[0].offset = 0xff000800; }},
        {"the size is not whole erase blocks", [](auto &l) { l.partitions[4].size = 0x1800; }},
        {"mtd3 is used twice", [](auto &l) { l.partitions[4].device = 3; }},
        {"the device must be mtd0 to mtd7", [](auto &l) { l.partitions[4].device = 8; }},
        {"1 to 15 characters", [](auto &l) { l.partitions[4].name = "a-very-long-name"; }},
        {"the data length exceeds the size", [](auto &l) { l.partitions[5].data_length = 0x2001; }},
        {"exactly one partition named [FIS Directory]", [](auto &l) { l.partitions[7].name = "FIS"; }},
        {"too small for the directory", [](auto &l) { for (int i = 0; i < 9; ++i) l.partitions.push_back({"x" + std::to_string(i), -1, 0, 0, false, {}}); }},
        {"the flash size is not whole erase blocks", [](auto &l) { l.size = 0x20800; }},
        {"beyond the 32-bit address space", [](auto &l) { l.base = 0xffff0000; }},
    };
    for (const Case &c : cases) {
        sim::FlashLayout layout = small_flash();
        c.change(layout);
        auto problems = sim::build_flash("/", layout);
        EXPECT_TRUE(mentions(problems, c.problem)) << c.problem << (problems.empty() ? "" : ": " + problems.front());
    }
    EXPECT_FALSE(file_exists("/sim/flash/geometry")) << "nothing was built";
}

TEST_F(SimFlashTest, AuditReportsAMovedPartition) {
    build(small_flash());
    auto state = *sim::read_device("/", 3);
    state.offset += 0x1000;  // moved without the directory knowing
    ASSERT_TRUE(sim::write_device("/", state));
    auto problems = audit();
    ASSERT_EQ(2u, problems.size());
    EXPECT_EQ("mtd4 [vendor] overlaps mtd3 [AllLib.tgz]", problems[0]);
    EXPECT_EQ("mtd3 [AllLib.tgz]: the FIS directory lists 0xff012000+0x00004000, the partition lies at "
              "0xff013000+0x00004000",
              problems[1]);
}

TEST_F(SimFlashTest, AuditReportsChangedLockedAndWronglySizedDevices) {
    build(small_flash());
    std::string config = read_file("/dev/mtd6");
    config[0] = 'X';
    write_file("/dev/mtd6", config);
    write_file("/dev/mtd2", read_file("/dev/mtd2") + "overflow");
    auto problems = audit();
    ASSERT_EQ(2u, problems.size());
    EXPECT_EQ("mtd2 [rd.gz]: the device holds 24584 bytes, its size is 24576", problems[0]);
    EXPECT_EQ("mtd6 [RedBoot Config]: locked, but changed at offset 0x00000000", problems[1]);
}

TEST_F(SimFlashTest, BlockFilesTellTheFirstDifferenceAcrossBlocks) {
    // Flash contents are compared a block at a time: a difference just past
    // a block's end, a file cut short, a device file read padded with
    // erased bytes, and a missing file reading as empty.
    const size_t block = sim::kScanBlock;
    const std::string base(2 * block + 100, 'a');
    std::string late = base;
    late[block + 7] = 'b';
    std::string erased_tail = base.substr(0, block) + std::string(block + 100, '\xFF');
    struct Case {
        std::string other;
        uint64_t padded_to;
        std::optional<uint64_t> first;
    } cases[] = {
        {base, 0, std::nullopt},
        {late, 0, block + 7},
        {base.substr(0, block + 3), 0, block + 3},
        {base.substr(0, block), 2 * block + 100, block},
    };
    write_file("/tmp/base", base);
    for (const Case &c : cases) {
        write_file("/tmp/other", c.other);
        sim::BlockFile other("/tmp/other", c.padded_to);
        EXPECT_EQ(c.first, sim::first_difference(sim::BlockFile("/tmp/base"), other)) << c.other.size();
    }
    write_file("/tmp/other", base.substr(0, block));
    sim::BlockFile padded("/tmp/other", erased_tail.size());
    write_file("/tmp/base", erased_tail);
    EXPECT_EQ(std::nullopt, sim::first_difference(sim::BlockFile("/tmp/base"), padded));
    EXPECT_EQ(block, padded.stored());

    sim::BlockFile missing("/tmp/none");
    EXPECT_FALSE(missing.present());
    EXPECT_EQ(0u, missing.length());
    EXPECT_EQ(0u, sim::first_difference(sim::BlockFile("/tmp/base"), missing));

    // A scan side by side with a longer file asks the shorter one for no bytes
    // blocks past its end: that is no read failure (a grown partition read as torn).
    char byte = 0;
    EXPECT_TRUE(padded.read(4 * block, &byte, 0));
    EXPECT_FALSE(padded.read(4 * block, &byte, 1));
}

TEST_F(SimFlashTest, AuditReportsDirectoryFaults) {
    build(small_flash());
    ASSERT_EQ(0, KESTMTDUnlockPartition("/dev/mtd7"));
    std::string directory = read_file("/dev/mtd7");
    // "kestcfg" renamed, and "rd.gz" listed once more, filling the directory
    // to the partition's end.
    directory.replace(5 * 256, 7, "kestcfX");
    for (size_t at = 8 * 256; at < directory.size(); at += 256) directory.replace(at, 256, directory.substr(512, 256));
    write_file("/dev/mtd7", directory);
    auto problems = audit();
    EXPECT_TRUE(mentions(problems, "the FIS directory on mtd7 has no end"));
    EXPECT_TRUE(mentions(problems, "mtd5 [kestcfg]: not listed in the FIS directory"));
    EXPECT_TRUE(mentions(problems, "mtd2 [rd.gz]: listed 9 times in the FIS directory"));
    EXPECT_EQ(3u, problems.size());
}

TEST_F(SimFlashTest, StateFilesAreNeverSeenHalfWritten) {
    // What a reader sees at some moment of a rewrite is what a kill at that
    // moment leaves behind: a device state must be the old one or the new.
    build(small_flash());
    const sim::DeviceState before = *sim::read_device("", 2);
    sim::DeviceState after = before;
    after.locked = !before.locked;
    pid_t writer = fork();
    if (writer == 0) {
        for (int round = 0;; ++round)
            if (!sim::write_device("", round % 2 ? before : after)) _exit(1);
    }
    ASSERT_GT(writer, 0);
    int torn = 0;
    for (int read = 0; read < 2000; ++read) {
        auto state = sim::read_device("", 2);
        if (!state || state->name != before.name || state->offset != before.offset || state->size != before.size)
            ++torn;
    }
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer kept writing";
    EXPECT_EQ(0, torn) << "of 2000 reads";
    EXPECT_TRUE(sim::read_device("", 2).has_value());
}

TEST_F(SimFlashTest, RequestCutShortByAKillIsFinishedByTheNextOne) {
    // A kernel request completes even when its caller is killed; the
    // simulation changes several files per request (device bytes, locked
    // copy, state, log), so a kill at any moment must still leave the flash
    // as whole requests left it, once the next request or the audit looked.
    build(small_flash());
    uint32_t size = 0x1000;
    auto request = [&size](int which) {
        switch (which % 4) {
        case 0: return KESTMTDUnlockPartition("/dev/mtd6") == 0;
        case 1: return KESTMTDLockPartition("/dev/mtd6") == 0;
        case 2: size ^= 0x3000; return KESTMTDModifyPartitionSize("/dev/mtd5", 0xff017000, size) == 0;
        default: {
            KESTFISENTRY entry{};
            std::snprintf(entry.szName, sizeof entry.szName, "kestcfg");
            entry.ulFlashBase = 0xff017000;
            entry.ulSize = size;
            entry.ulDataLength = 0x800;
            return KESTMTDModifyFISEntry("/dev/mtd7", &entry) == 0;
        }
        }
    };
    // The kills fall anywhere within about two rounds of the four requests,
    // timed here: an emulator or a loaded machine runs them many times slower.
    auto started = std::chrono::steady_clock::now();
    for (int which = 0; which < 4; ++which) ASSERT_TRUE(request(which)) << which;
    const auto round_us = std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    write_file("/sim/flash/requests.log", "");
    std::srand(29);
    std::set<std::string> logged;
    for (int kill = 1; kill <= 200; ++kill) {
        pid_t requester = fork();
        if (requester == 0) {
            // Each round starts with another of the four requests, so that
            // every kind is cut short whatever the timing.
            for (int which = kill % 4;; ++which)
                if (!request(which)) _exit(1);
        }
        ASSERT_GT(requester, 0);
        ::usleep(static_cast<useconds_t>(std::rand() % (2 * round_us)));
        ::kill(requester, SIGKILL);
        int status = 0;
        ASSERT_EQ(requester, waitpid(requester, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "a request failed";
        // Between the placement and the FIS update the directory rightly
        // lists the old size; every other finding is a request left half done.
        for (const std::string &problem : audit())
            if (problem.find("the FIS directory lists") == std::string::npos)
                ADD_FAILURE() << "after kill " << kill << ": " << problem;
        // Each request logged once, as done.
        for (const std::string &line : sim::flash_requests("")) {
            EXPECT_EQ(" ok", line.substr(line.size() - 3)) << line;
            logged.insert(line.substr(0, line.find(' ', 5)));
        }
        write_file("/sim/flash/requests.log", "");
        if (HasFailure()) break;
    }
    for (const char *kind : {"mtd6 unlock", "mtd6 lock", "mtd5 place", "mtd7 fis"})
        EXPECT_EQ(1u, logged.count(kind)) << kind;
}

TEST_F(SimFlashTest, BuildsUnderAnApplianceRootDirectory) {
    // As kestsim does on the host: every path under the root given.
    const std::string root = own_dir() + "/appliance/";
    ASSERT_TRUE(sim::build_flash(root, lumo_flash()).empty());
    EXPECT_TRUE(sim::audit_flash(root).empty());
    EXPECT_EQ(0x40000u, read_file(root + "dev/mtd0").size());
    EXPECT_EQ("name FIS Directory\noffset 0xffff0000\nsize 0x00010000\nlocked 1\n",
              read_file(root + "sim/flash/mtd5"));
    EXPECT_FALSE(file_exists("/sim/flash/geometry"));
    EXPECT_EQ("", read_file("/dev/mtd0"));

    std::string rdgz = read_file(root + "dev/mtd2");
    rdgz.resize(0x1000);
    write_file(root + "dev/mtd2", rdgz);
    EXPECT_EQ(1u, sim::audit_flash(root).size());
}

}  // namespace
