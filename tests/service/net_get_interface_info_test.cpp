/*
 * Tests KESTNetGetInterfaceInfo, which lists interfaces named in the simulated /proc/net/dev into
 * KESTNETIFINFO records, sorted by name. The type argument can leave out bond masters or bond
 * slaves. A maximum count keeps the first entries in file order before sorting, and a null array
 * only counts. Interfaces are built through the simulator's setup_net_interface, and one test
 * writes the list file by hand to check its parsing.
 */
#include <kest/error.h>
#include <kest/net.h>

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_devices_setup.hpp"

using kest::sim::NetInterface;
using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

// Flags of an ordinary interface that is up with its link running.
constexpr unsigned kUpRunning = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;

class NetGetInterfaceInfoTest : public ApplianceTest {
protected:
    // An ASSERT in a void helper returns only from the helper, so the calling test carries on
    // after a failed setup.
    static void add(const NetInterface &interface) { ASSERT_TRUE(kest::sim::setup_net_interface("", interface)); }

    // A bonded appliance: eth0 enslaved to bond0, plus interfaces no type lists.
    static void bonded_appliance() {
        // No selection type is expected to list lo, the down eth1 or ppp0; only bond0 and eth0
        // appear in any result.
        add({.name = "lo", .flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING, .hwaddr = "00:00:00:00:00:00",
             .ipv4 = "127.0.0.1", .mtu = 16436});
        add({.name = "eth0", .flags = kUpRunning | IFF_SLAVE, .hwaddr = "00:11:32:0a:0b:0c"});
        add({.name = "eth1", .flags = IFF_BROADCAST | IFF_MULTICAST, .hwaddr = "00:11:32:0a:0b:0d"});
        add({.name = "ppp0", .flags = IFF_UP | IFF_POINTOPOINT | IFF_RUNNING, .ipv4 = "10.0.0.1"});
        add({.name = "bond0", .flags = kUpRunning | IFF_MASTER, .hwaddr = "00:11:32:0a:0b:0c",
             .ipv4 = "192.168.1.20"});
    }

    static std::vector<std::string> names(const KESTNETIFINFO *records, int count) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) list.emplace_back(records[i].szName);
        return list;
    }
};

TEST_F(NetGetInterfaceInfoTest, SelectionTypesOnBondedAppliance) {
    bonded_appliance();
    struct Case {
        int type;
        std::vector<std::string> expected;
    };
    // Leaving out masters drops bond0, leaving out slaves drops eth0, and ALL keeps both sorted by
    // name.
    const Case cases[] = {
        {KEST_NETIF_NO_BOND_MASTER, {"eth0"}},
        {KEST_NETIF_NO_BOND_SLAVE, {"bond0"}},
        {KEST_NETIF_ALL, {"bond0", "eth0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        KESTNETIFINFO records[8];
        int count = KESTNetGetInterfaceInfo(records, 8, c.type);
        ASSERT_EQ(static_cast<int>(c.expected.size()), count);
        EXPECT_EQ(c.expected, names(records, count));
        EXPECT_EQ(count, KESTNetGetInterfaceInfo(nullptr, 8, c.type)) << "counting needs no array";
    }
}

TEST_F(NetGetInterfaceInfoTest, RecordFields) {
    bonded_appliance();
    add({.name = "eth2", .flags = IFF_UP | IFF_BROADCAST, .hwaddr = "00:11:32:aa:bb:cc"});  // no link, no address
    KESTNETIFINFO records[4];
    // Filled with 0xAB so any byte the call does not write stays visibly 0xAB.
    std::memset(records, 0xAB, sizeof records);
    ASSERT_EQ(3, KESTNetGetInterfaceInfo(records, 4, KEST_NETIF_ALL));

    const KESTNETIFINFO &bond = records[0];
    EXPECT_STREQ("bond0", bond.szName);
    EXPECT_STREQ("192.168.1.20", bond.szIP);
    const unsigned char bond_mac[6] = {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0c};
    EXPECT_EQ(0, std::memcmp(bond_mac, bond.rgbHwAddr, 6));
    EXPECT_EQ(KEST_NETIF_LINK_RUNNING, bond.iLinkStatus);
    EXPECT_EQ(static_cast<int>(kUpRunning | IFF_MASTER), bond.iFlags);

    const KESTNETIFINFO &eth2 = records[2];
    EXPECT_STREQ("eth2", eth2.szName);
    EXPECT_EQ(0, eth2.iLinkStatus);
    EXPECT_EQ(static_cast<int>(IFF_UP | IFF_BROADCAST), eth2.iFlags);
    EXPECT_EQ(0xAB, static_cast<unsigned char>(eth2.szIP[0])) << "an interface without address keeps the field";
    EXPECT_EQ(0xcc, eth2.rgbHwAddr[5]);
    for (const KESTNETIFINFO &record : records)
        for (char byte : record.reserved) ASSERT_EQ(0xAB, static_cast<unsigned char>(byte));
    EXPECT_EQ(0xAB, static_cast<unsigned char>(records[3].szName[0])) << "records past the count are untouched";
}

// With room for three, the first three in file order (eth2, eth10, eth0) are taken and bond0 is
// dropped. Sorting is by text, so eth10 comes before eth2.
TEST_F(NetGetInterfaceInfoTest, MaximumTakesFirstInFileOrderThenSorts) {
    for (const char *name : {"eth2", "eth10", "eth0", "bond0"}) add({.name = name});
    KESTNETIFINFO records[4];
    EXPECT_EQ(0, KESTNetGetInterfaceInfo(records, 0, KEST_NETIF_ALL));
    ASSERT_EQ(3, KESTNetGetInterfaceInfo(records, 3, KEST_NETIF_ALL));
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth10", "eth2"}), names(records, 3));
}

TEST_F(NetGetInterfaceInfoTest, ListsMoreThanEightInterfaces) {
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        std::string name = "eth" + std::to_string(i);
        add({.name = name});
        expected.push_back(name);
    }
    // Text order puts eth1 and eth10 before eth2, as the call does.
    std::sort(expected.begin(), expected.end());
    KESTNETIFINFO records[16];
    ASSERT_EQ(11, KESTNetGetInterfaceInfo(records, 16, KEST_NETIF_ALL));
    EXPECT_EQ(expected, names(records, 11));
}

// The two header lines are skipped, leading blanks and tabs are allowed, lines without a colon are
// ignored, and names too long or no longer present are left out.
TEST_F(NetGetInterfaceInfoTest, ReadsHandWrittenInterfaceList) {
    add({.name = "eth0"});
    add({.name = "bond0"});
    // Leading blanks and tabs, a line without colon, a name too long for the
    // kernel, and a name whose interface is gone.
    write_file("/sim/proc/net/dev",
               "Inter-|   Receive\n"
               " face |bytes    packets\n"
               "  eth0: 1 2 3\n"
               "\t bond0:4 5 6\n"
               "garbage line\n"
               "averyveryverylongname0: 1\n"
               "  eth9: 0 0\n");
    KESTNETIFINFO records[8];
    ASSERT_EQ(2, KESTNetGetInterfaceInfo(records, 8, KEST_NETIF_ALL));
    EXPECT_EQ((std::vector<std::string>{"bond0", "eth0"}), names(records, 2));

    // A list naming only lo yields 0 records.
    write_file("/sim/proc/net/dev", "Inter-|\n face |\n    lo:\n");
    EXPECT_EQ(0, KESTNetGetInterfaceInfo(records, 8, KEST_NETIF_ALL));
}

TEST_F(NetGetInterfaceInfoTest, BadArgumentsAndMissingList) {
    KESTNETIFINFO records[2];
    // Types 0, 4 and -1 are refused, as is a negative maximum.
    for (int type : {0, 4, -1}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(-1, KESTNetGetInterfaceInfo(records, 2, type));
        EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    }
    EXPECT_EQ(-1, KESTNetGetInterfaceInfo(records, -1, KEST_NETIF_ALL));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    // No interface was set up, so the list file is absent and opening it fails.
    EXPECT_EQ(-1, KESTNetGetInterfaceInfo(records, 2, KEST_NETIF_ALL)) << "no /proc/net/dev";
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
}

}  // namespace
