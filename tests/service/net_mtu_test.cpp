/*
 * Tests the MTU and link calls against a simulated kernel that keeps each interface's state as
 * property lines in /sim/net/<name>. KESTNetGetEthInfo reads speed, duplex and MTU, and
 * KESTNetGetMTU and KESTNetSetMTUEth read and change the running MTU. KESTNetConfSetMTUValue
 * writes <name>_mtu into kestinfo.conf under the kestinfo lock. KESTNetSetMTUValue first reads the
 * link: below gigabit it only records the value, at gigabit it also sets the running MTU and waits
 * at least 5 s. Any failure leaves the recorded value alone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kest/error.h>
#include <kest/lock.h>
#include <kest/net.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <string>

#include "common/appliance.hpp"
#include "platform/sim/sim_devices_setup.hpp"
#include "platform/sim/sim_fields.hpp"
#include "sdk/support/log.hpp"

using kest::sim::NetInterface;
using kest::testing::ApplianceTest;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::write_file;

namespace {

// Seventeen characters, one more than the name check accepts.
constexpr const char *kSeventeen = "abcdefghijklmnopq";

class NetMtuTest : public ApplianceTest {
protected:
    static void add(const NetInterface &interface) { ASSERT_TRUE(kest::sim::setup_net_interface("", interface)); }

    // The MTU the simulated kernel holds for the interface.
    static long long running_mtu(const std::string &name) {
        // -1 when the state file or its mtu field is missing.
        auto fields = kest::sim::read_fields("/sim/net/" + name);
        return fields ? kest::sim::field_number(*fields, "mtu", -1) : -1;
    }

    // Adds a property line that wins over the interface's own.
    static void override_state(const std::string &name, const std::string &line) {
        // Prepended, so this line is found before the interface's own line for the same property.
        write_file("/sim/net/" + name, line + "\n" + read_file("/sim/net/" + name));
    }
};

TEST_F(NetMtuTest, EthInfoFromLinkSettings) {
    struct Case {
        int speed;
        const char *duplex;
        int mtu;
        KESTETHINFO expected;
    };
    // Full duplex is 1 and half is 0. An unrecognised speed and duplex give -1 for both, while the
    // MTU is still copied.
    const Case cases[] = {
        {1000, "full", 9000, {1000, 1, 9000}},
        {100, "half", 1500, {100, 0, 1500}},
        {10, "full", 576, {10, 1, 576}},
        {2500, "unknown", 1500, {-1, -1, 1500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        add({.name = "eth0", .mtu = c.mtu, .speed = c.speed, .duplex = c.duplex});
        // Starting from 7s shows every field was written.
        KESTETHINFO eth{7, 7, 7};
        ASSERT_EQ(0, KESTNetGetEthInfo(&eth, "eth0"));
        EXPECT_EQ(c.expected.iSpeed, eth.iSpeed);
        EXPECT_EQ(c.expected.iDuplex, eth.iDuplex);
        EXPECT_EQ(c.expected.iMTU, eth.iMTU);
    }
}

TEST_F(NetMtuTest, EthInfoWithoutLinkSettingsKeepsSpeedAndDuplex) {
    // A speed of 0 means no link settings; the caller's speed and duplex stay as they were and
    // only the MTU is filled.
    add({.name = "eth0", .mtu = 1500, .speed = 0});
    KESTETHINFO eth{7, 8, 9};
    ASSERT_EQ(0, KESTNetGetEthInfo(&eth, "eth0"));
    EXPECT_EQ(7, eth.iSpeed);
    EXPECT_EQ(8, eth.iDuplex);
    EXPECT_EQ(1500, eth.iMTU);
}

TEST_F(NetMtuTest, EthInfoFailures) {
    KESTETHINFO eth{};
    EXPECT_EQ(-1, KESTNetGetEthInfo(nullptr, "eth0"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetGetEthInfo(&eth, kSeventeen));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    EXPECT_EQ(-1, KESTNetGetEthInfo(&eth, "eth0")) << "no such interface";
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet());

    add({.name = "eth0"});
    override_state("eth0", "ethtool errno 5");
    EXPECT_EQ(-1, KESTNetGetEthInfo(&eth, "eth0"));
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());

    // The link settings are read before the MTU, so a failing MTU read still leaves iSpeed filled.
    add({.name = "eth0", .speed = 100, .duplex = "full"});
    override_state("eth0", "mtu errno 5");
    eth = {};
    EXPECT_EQ(-1, KESTNetGetEthInfo(&eth, "eth0"));
    EXPECT_EQ(100, eth.iSpeed) << "the link settings are read all the same";
    EXPECT_EQ(-1, eth.iMTU);
}

TEST_F(NetMtuTest, GetAndSetRunningMtu) {
    add({.name = "eth0", .mtu = 1500});
    EXPECT_EQ(1500, KESTNetGetMTU("eth0"));
    ASSERT_EQ(0, KESTNetSetMTUEth("9000", "eth0"));
    EXPECT_EQ(9000, KESTNetGetMTU("eth0"));
    EXPECT_EQ(9000, running_mtu("eth0"));

    // A driver refusal is a system error, while text that is not a number or is out of range is
    // refused before reaching the kernel; the running MTU stays 9000.
    EXPECT_EQ(-1, KESTNetSetMTUEth("20", "eth0")) << "the driver refuses";
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetSetMTUEth("abc", "eth0"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetSetMTUEth("99999999999999999999", "eth0"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(9000, running_mtu("eth0"));

    EXPECT_EQ(-1, KESTNetGetMTU("eth1"));
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetSetMTUEth("1500", "eth1"));
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet());
}

TEST_F(NetMtuTest, NameLengthLimit) {
    EXPECT_EQ(-1, KESTNetGetMTU(kSeventeen));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("net_get_mtu_setting.cpp:"));
    EXPECT_TRUE(kest::log::captured_contains("interface name is too long"));
    EXPECT_EQ(-1, KESTNetSetMTUEth("1500", kSeventeen));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetGetMTU(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // Sixteen characters pass the check and reach the kernel, which knows no
    // such interface.
    EXPECT_EQ(-1, KESTNetGetMTU("abcdefghijklmnop"));
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet());
}

// eth0_mtu is replaced where it stands and bond0_mtu is appended after it.
TEST_F(NetMtuTest, ConfSetWritesKeyUnderLock) {
    write_file("/etc/kestinfo.conf", "hostname=\"kest\"\neth0_mtu=\"9000\"\n");
    ASSERT_EQ(0, KESTNetConfSetMTUValue("1500", "eth0"));
    ASSERT_EQ(0, KESTNetConfSetMTUValue("4000", "bond0"));
    EXPECT_EQ("hostname=\"kest\"\neth0_mtu=\"1500\"\nbond0_mtu=\"4000\"\n", read_file("/etc/kestinfo.conf"));

    // The lock was released: another holder can take it at once.
    int fd = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    ::close(fd);
}

TEST_F(NetMtuTest, ConfSetRejectsNameTooLongForKey) {
    // "vlan0.10_mtu" needs 13 bytes: the key must not be cut to another one.
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1500", "vlan0.10"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_FALSE(file_exists("/etc/kestinfo.conf"));
    ASSERT_EQ(0, KESTNetConfSetMTUValue("1500", "vlan0.1"));
    EXPECT_EQ("vlan0.1_mtu=\"1500\"\n", read_file("/etc/kestinfo.conf"));

    EXPECT_EQ(-1, KESTNetConfSetMTUValue(nullptr, "eth0"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1500", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

TEST_F(NetMtuTest, ConfSetFailures) {
    // A settings path that is a directory cannot be rewritten; the lock is
    // released all the same.
    ASSERT_EQ(0, ::mkdir("/etc/kestinfo.conf", 0755));
    // The failure is logged with its own code after the directory defeats the rewrite.
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1500", "eth0"));
    EXPECT_TRUE(kest::log::captured_contains("net_conf_set_mtu_value.cpp ("));
    EXPECT_TRUE(kest::log::captured_contains("Failed to set MTU value(900)"));
    ASSERT_EQ(0, ::rmdir("/etc/kestinfo.conf"));

    // Another program holds the kestinfo lock for longer than the 5 s wait.
    ASSERT_EQ(0, KLIBFileLockCheckDir());
    int holder = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    // Cleared so the lock message checked next can only come from this call.
    kest::log::clear_captured();
    EXPECT_EQ(-1, KESTNetConfSetMTUValue("1500", "eth0"));
    ::close(holder);
    EXPECT_TRUE(kest::log::captured_contains("Failed to lock kestinfo(400)"));
    // No file is created when the lock cannot be had.
    EXPECT_FALSE(file_exists("/etc/kestinfo.conf"));
    for (const auto &entry : kest::log::captured()) EXPECT_EQ(LOG_ERR, entry.priority);
}

// At 100 Mb/s only the setting is written. The call returns well under the gigabit wait, and the
// running MTU stays 9000.
TEST_F(NetMtuTest, SetValueOnSlowLinkOnlyRecords) {
    add({.name = "eth0", .mtu = 9000, .speed = 100});
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, KESTNetSetMTUValue("1500", "eth0"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(9000, running_mtu("eth0"));
    EXPECT_EQ("eth0_mtu=\"1500\"\n", read_file("/etc/kestinfo.conf"));
}

// At 1000 Mb/s the running MTU changes as well, and the call takes at least 5 s.
TEST_F(NetMtuTest, SetValueOnGigabitLinkChangesRunningMtuAndWaits) {
    add({.name = "eth0", .mtu = 9000, .speed = 1000});
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, KESTNetSetMTUValue("1500", "eth0"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(1500, running_mtu("eth0"));
    EXPECT_EQ("eth0_mtu=\"1500\"\n", read_file("/etc/kestinfo.conf"));
}

TEST_F(NetMtuTest, SetValueThatFailsLeavesTheSettingAlone) {
    // A caller that lowers the MTU for a while and puts the setting back only
    // when the call succeeded must not find its temporary value recorded.
    struct Case {
        const char *name;
        void (*arrange)();
        const char *logged;
    };
    const Case cases[] = {
        {"no such interface", [] {}, "Can not get EthInfo(600)."},
        {"link settings unreadable",
         [] {
             add({.name = "eth0", .mtu = 9000, .speed = 1000});
             override_state("eth0", "ethtool errno 5");
         },
         "Can not get EthInfo(8000)."},
        {"gigabit link refuses the MTU",
         [] {
             add({.name = "eth0", .mtu = 9000, .speed = 1000});
             override_state("eth0", "set_mtu errno 5");
         },
         "Failed to ifconfig MTU Value(0x8000)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh root, so interfaces and overrides from the previous case
        // do not carry over.
        kest::testing::reset_appliance_root();
        kest::log::clear_captured();
        write_file("/etc/kestinfo.conf", "eth0_mtu=\"9000\"\n");
        c.arrange();
        // Each failure must be logged with its own message and leave the recorded 9000 in place.
        EXPECT_EQ(-1, KESTNetSetMTUValue("1500", "eth0"));
        EXPECT_TRUE(kest::log::captured_contains("net_set_mtu_value.cpp:"));
        EXPECT_TRUE(kest::log::captured_contains(c.logged));
        EXPECT_EQ("eth0_mtu=\"9000\"\n", read_file("/etc/kestinfo.conf"));
    }

    EXPECT_EQ(-1, KESTNetSetMTUValue(nullptr, "eth0"));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
}

}  // namespace
