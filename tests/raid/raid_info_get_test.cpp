/*
 * Exercises the library's md RAID query and its per-member parser against simulated arrays,
 * checking the returned records, the error codes set for KLIBErrGet and the captured log messages.
 * Each case first builds an array in the simulation with setup_md_array and then queries /dev/md0
 * through the fixture. The fixture takes ownership of any returned record with a unique_ptr that
 * frees it through KESTRaidInfoFree. The cases cover an array that is not assembled, sync states
 * and RAID levels, how array status follows from member counts and states, member state strings,
 * faulty member directories, and failing ioctls injected through the array's simulation file.
 */
#include <kest/error.h>
#include <kest/raid.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "platform/sim/sim_devices_setup.hpp"
#include "sdk/support/log.hpp"

using kest::sim::MdArray;
using kest::sim::MdMember;
using kest::testing::ApplianceTest;
using kest::testing::write_file;

namespace {

using InfoPtr = std::unique_ptr<KESTRAIDINFO, decltype(&KESTRaidInfoFree)>;

// Holds the query and setup helpers shared by every case, along with a flattener that turns a
// record's disk list into a vector that can be compared.
class RaidInfoGetTest : public ApplianceTest {
protected:
    // Runs the query on /dev/md0; the record (if any) is freed with the test.
    int query(InfoPtr &info, const char *path = "/dev/md0") {
        // The non-null starting value lets the check below prove that a call returning anything
        // other than 1 actually wrote null to the output, rather than leaving the pointer as it
        // was.
        KESTRAIDINFO *raw = reinterpret_cast<KESTRAIDINFO *>(0x1);
        int result = KESTRaidInfoGet(path, &raw);
        // A record is owned only when the result is 1. The reset also frees any record a reused
        // InfoPtr still held from an earlier query.
        info.reset(result == 1 ? raw : nullptr);
        if (result != 1) {
            EXPECT_EQ(nullptr, raw) << "no record on result " << result;
        }
        return result;
    }

    // The root "" places the array's simulation files under /sim, as the Failures case later
    // relies on. An ASSERT failure here returns only from this helper.
    static void set_up(const MdArray &array) { ASSERT_TRUE(kest::sim::setup_md_array("", array)); }

    static std::vector<std::pair<std::string, int>> disks(const KESTRAIDINFO &info) {
        std::vector<std::pair<std::string, int>> list;
        // The disk list is singly linked and ends at a null pNext, so an empty list yields an
        // empty vector.
        for (const KESTRAIDDISK *disk = info.pDiskList; disk; disk = disk->pNext)
            list.emplace_back(disk->szPath, disk->iState);
        return list;
    }
};

// Querying an array that does not exist is not an error: the call returns 0, sets NO_DEVICE and
// logs nothing.
TEST_F(RaidInfoGetTest, NotAssembledArrayIsNoRecordAndNoMessage) {
    InfoPtr info(nullptr, &KESTRaidInfoFree);
    EXPECT_EQ(0, query(info));
    EXPECT_EQ(ERR_KLIB_NO_DEVICE, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured().empty());
}

TEST_F(RaidInfoGetTest, DescribesRebuildingMirror) {
    // The sync triple {1, 250, 1000} is reported below as a sync in progress with 250 of 1000
    // done.
    MdArray array{.number = 0, .level = 1, .raid_disks = 2, .array_kib = 976762, .device_bytes = 1000204288,
                  .sync = {1, 250, 1000},
                  .members = {{"sda1", "in_sync", "0"}, {"sdb1", "spare", "1"}}};
    set_up(array);
    InfoPtr info(nullptr, &KESTRaidInfoFree);
    ASSERT_EQ(1, query(info));

    EXPECT_EQ(0, info->iMdNum);
    EXPECT_STREQ("/dev/md0", info->szPath);
    EXPECT_EQ(KEST_RAID_LEVEL_1, info->iLevel);
    EXPECT_EQ(2, info->iRaidDisks);
    // The size is given in KiB, so 976762 × 1024 = 1000204288 bytes, which here is the same as the
    // device size.
    EXPECT_EQ(976762ull * 1024, info->cbArraySize);
    EXPECT_EQ(1000204288ull, info->cbDevSize);
    EXPECT_EQ(KEST_RAID_SYNC_PROGRESS, info->sync.iState);
    EXPECT_EQ(250, info->sync.iCurrent);
    EXPECT_EQ(1000, info->sync.iTotal);
    // Listed in reverse name order; the rebuilding spare still holds its slot.
    std::vector<std::pair<std::string, int>> expected = {{"/dev/sdb1", KEST_RAID_DISK_SPARE},
                                                         {"/dev/sda1", KEST_RAID_DISK_ACTIVE}};
    EXPECT_EQ(expected, disks(*info));
    // Only one of the two raid_disks is active, because the spare is still rebuilding, so the
    // array is degraded.
    EXPECT_EQ(KEST_RAID_STATUS_DEGRADED, info->iStatus);
    EXPECT_EQ(-1, info->iFirstDisk) << "sdb1 is not \"/dev/sd\" and two letters";
}

TEST_F(RaidInfoGetTest, SyncStatesAndLevels) {
    struct Case {
        int level;
        uint32_t sync[3];
        int level_code, sync_state, current, total;
    };
    // When the first sync value is 0 the state is idle and the counts read as 0 whatever follows,
    // so {0, 7, 9} gives 0 and 0. Level -1 maps to linear, and level 4 has no code, so it gives 0
    // and a log line.
    const Case cases[] = {
        {5, {0, 7, 9}, KEST_RAID_LEVEL_5, KEST_RAID_SYNC_IDLE, 0, 0},
        {6, {1, 0, 0}, KEST_RAID_LEVEL_6, KEST_RAID_SYNC_NO_PROGRESS, 0, 0},
        {0, {1, 3, 4}, KEST_RAID_LEVEL_0, KEST_RAID_SYNC_PROGRESS, 3, 4},
        {-1, {0, 0, 0}, KEST_RAID_LEVEL_LINEAR, KEST_RAID_SYNC_IDLE, 0, 0},
        {4, {0, 0, 0}, 0, KEST_RAID_SYNC_IDLE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("md level " + std::to_string(c.level));
        // No device_bytes is set, so the device size checked below falls back to the array size, 8
        // × 1024 bytes.
        MdArray array{.level = c.level, .raid_disks = 1, .array_kib = 8, .members = {{"sdaa"}}};
        std::copy(std::begin(c.sync), std::end(c.sync), array.sync);
        set_up(array);
        InfoPtr info(nullptr, &KESTRaidInfoFree);
        ASSERT_EQ(1, query(info));
        EXPECT_EQ(c.level_code, info->iLevel);
        EXPECT_EQ(c.sync_state, info->sync.iState);
        EXPECT_EQ(c.current, info->sync.iCurrent);
        EXPECT_EQ(c.total, info->sync.iTotal);
        EXPECT_EQ(8u * 1024, info->cbDevSize) << "the device size defaults to the array's";
        EXPECT_EQ(0, info->iFirstDisk) << "/dev/sdaa";
    }
    // This is checked after the loop, once the level-4 case, which is last, has run.
    EXPECT_TRUE(kest::log::captured_contains("Not supported RAID level: 4"));
}

TEST_F(RaidInfoGetTest, StatusFromMembers) {
    struct Case {
        const char *what;
        int level, raid_disks;
        std::vector<MdMember> members;
        int status;
    };
    // A template for an in-sync member in slot 0. The named lambda takes its member by value, so
    // every case gets its own renamed copy.
    const MdMember active{"x", "in_sync", "0"};
    auto named = [](MdMember member, const char *name) {
        member.name = name;
        return member;
    };
    // The expected statuses follow redundancy. RAID 5 tolerates one missing member and RAID 6 two,
    // while RAID 0 tolerates none. A write_error, or a spare with no slot, counts as a missing
    // member. Spares beyond raid_disks leave a full array normal.
    const Case cases[] = {
        {"RAID 5, all four", 5, 4,
         {named(active, "sda3"), named(active, "sdb3"), named(active, "sdc3"), named(active, "sdd3")},
         KEST_RAID_STATUS_NORMAL},
        {"RAID 5, three of four", 5, 4, {named(active, "sda3"), named(active, "sdb3"), named(active, "sdc3")},
         KEST_RAID_STATUS_DEGRADED},
        {"RAID 5, two of four", 5, 4, {named(active, "sda3"), named(active, "sdb3")}, KEST_RAID_STATUS_CRASHED},
        {"RAID 1, one faulty", 1, 2, {named(active, "sda1"), {"sdb1", "faulty", "1"}}, KEST_RAID_STATUS_DEGRADED},
        {"RAID 1, one of three", 1, 3, {named(active, "sda1")}, KEST_RAID_STATUS_DEGRADED},
        {"RAID 1, a write error", 1, 2, {named(active, "sda1"), {"sdb1", "in_sync,write_error", "1"}},
         KEST_RAID_STATUS_CRASHED},
        {"RAID 6, two of four", 6, 4, {named(active, "sda3"), named(active, "sdb3")}, KEST_RAID_STATUS_DEGRADED},
        {"RAID 6, one of four", 6, 4, {named(active, "sda3"), {"sdb3", "spare", "none"}},
         KEST_RAID_STATUS_CRASHED},
        {"RAID 0, one of two", 0, 2, {named(active, "sda3")}, KEST_RAID_STATUS_CRASHED},
        {"RAID 1, both and a spare", 1, 2, {named(active, "sda1"), named(active, "sdb1"), {"sdc1", "spare", "none"}},
         KEST_RAID_STATUS_NORMAL},
        {"no members at all", 1, 2, {}, KEST_RAID_STATUS_CRASHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the array, so no member carries over from the previous case.
        set_up(MdArray{.level = c.level, .raid_disks = c.raid_disks, .array_kib = 1024, .members = c.members});
        InfoPtr info(nullptr, &KESTRaidInfoFree);
        ASSERT_EQ(1, query(info));
        EXPECT_EQ(c.status, info->iStatus);
    }
}

TEST_F(RaidInfoGetTest, MemberStates) {
    struct Case {
        const char *state, *slot;
        int expected;
    };
    // Faulty takes precedence over in_sync and write_error. write_error without faulty gives
    // ERROR. A spare that is in_sync, or a write_mostly member, counts as active. A spare with a
    // slot number is SPARE, and one with slot "none" is SPARE_NOSLOT.
    const Case cases[] = {
        {"in_sync", "0", KEST_RAID_DISK_ACTIVE},
        {"faulty", "0", KEST_RAID_DISK_FAULTY},
        {"faulty,in_sync,write_error", "0", KEST_RAID_DISK_FAULTY},
        {"in_sync,write_error", "0", KEST_RAID_DISK_ERROR},
        {"spare,in_sync", "none", KEST_RAID_DISK_ACTIVE},
        {"write_mostly", "1", KEST_RAID_DISK_ACTIVE},
        {"spare", "2", KEST_RAID_DISK_SPARE},
        {"spare", "none", KEST_RAID_DISK_SPARE_NOSLOT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.slot);
        std::string dir = own_dir() + "/md/dev-hdb3";
        write_file(dir + "/state", std::string(c.state) + "\n");
        write_file(dir + "/slot", std::string(c.slot) + "\n");
        KESTRAIDDISK *disk = nullptr;
        ASSERT_EQ(0, KESTRaidDiskCreate(dir.c_str(), &disk));
        // The path is taken from the last directory name: dev-hdb3 becomes /dev/hdb3.
        EXPECT_STREQ("/dev/hdb3", disk->szPath);
        EXPECT_EQ(c.expected, disk->iState);
        EXPECT_EQ(nullptr, disk->pNext);
        std::free(disk);
    }
}

TEST_F(RaidInfoGetTest, MemberDirectoryFaults) {
    KESTRAIDDISK *disk = nullptr;
    // A directory name without the "dev-" prefix cannot be turned into a device path.
    write_file(own_dir() + "/md/sda1/state", "in_sync\n");
    EXPECT_EQ(-1, KESTRaidDiskCreate((own_dir() + "/md/sda1").c_str(), &disk));
    EXPECT_EQ(ERR_KLIB_RAID_PATH, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("Failed to get path from"));

    // "dev-" in a parent folder does not make a member name.
    write_file(own_dir() + "/dev-x/md/sdb1/state", "in_sync\n");
    EXPECT_EQ(-1, KESTRaidDiskCreate((own_dir() + "/dev-x/md/sdb1").c_str(), &disk));
    EXPECT_EQ(ERR_KLIB_RAID_PATH, KLIBErrGet());

    // A state file with no slot file beside it fails at opening the slot file.
    write_file(own_dir() + "/md/dev-sdc1/state", "spare\n");  // and no slot file
    EXPECT_EQ(-1, KESTRaidDiskCreate((own_dir() + "/md/dev-sdc1").c_str(), &disk));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("Failed to fopen " + own_dir() + "/md/dev-sdc1/slot"));

    // An empty state file fails at the read and leaves the output pointer null.
    write_file(own_dir() + "/md/dev-sdd1/state", "");
    EXPECT_EQ(-1, KESTRaidDiskCreate((own_dir() + "/md/dev-sdd1").c_str(), &disk));
    EXPECT_EQ(ERR_KLIB_READ, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("Failed to fgets"));
    EXPECT_TRUE(kest::log::captured_contains("Failed to get status from " + own_dir() + "/md/dev-sdd1, errno=0XA00"));
    EXPECT_EQ(nullptr, disk);
}

TEST_F(RaidInfoGetTest, Failures) {
    InfoPtr info(nullptr, &KESTRaidInfoFree);
    KESTRAIDINFO *raw = nullptr;
    // A null path and a null output pointer are both rejected as bad parameters before any file is
    // opened.
    EXPECT_EQ(-1, KESTRaidInfoGet(nullptr, &raw));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_EQ(-1, KESTRaidInfoGet("/dev/md0", nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());

    EXPECT_EQ(-1, query(info, "/dev/hda"));
    EXPECT_EQ(ERR_KLIB_NOT_MD_DEVICE, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("invalide path /dev/hda"));

    EXPECT_EQ(-1, query(info, "/dev/md3"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("Failed to open /dev/md3"));

    struct Case {
        const char *state_line, *message;
        int code;
    };
    // Each state line makes one ioctl of the query fail. The errno appears in the log in hex, so
    // 25 is logged as 0X19. An errno of 19 from the sync query maps to NO_DEVICE rather than
    // SYSTEM.
    const Case cases[] = {
        {"array_info errno 5", "Failed to ioctl for raid status, errno=0X5", ERR_KLIB_SYSTEM},
        {"size errno 25", "Failed to ioctl for raid size, errno=0X19", ERR_KLIB_SYSTEM},
        {"sync errno 22", "Failed to ioctl for sync status", ERR_KLIB_SYSTEM},
        {"sync errno 19", "Failed to get sync status for /dev/md0, errno=0X600", ERR_KLIB_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state_line);
        set_up(MdArray{.array_kib = 1024, .members = {{"sda1"}}});
        // The fault line goes in front of the array's existing state file so that the simulation
        // sees it as part of this array.
        write_file("/sim/md/md0", std::string(c.state_line) + "\n" + kest::testing::read_file("/sim/md/md0"));
        // Clearing the log first means the priority loop below sees only this query's messages,
        // every one of which must be at LOG_DEBUG.
        kest::log::clear_captured();
        EXPECT_EQ(-1, query(info));
        EXPECT_EQ(c.code, KLIBErrGet());
        EXPECT_TRUE(kest::log::captured_contains(c.message));
        for (const auto &entry : kest::log::captured()) EXPECT_EQ(LOG_DEBUG, entry.priority) << entry.text;
    }

    // A member that cannot be read fails the whole query.
    set_up(MdArray{.array_kib = 1024, .members = {{"sda1"}, {"sdb1"}}});
    // Removing one member's state file makes building the disk list fail. The whole query then
    // fails with OPEN instead of returning a partial list.
    std::remove("/sim/sys/block/md0/md/dev-sdb1/state");
    EXPECT_EQ(-1, query(info));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    EXPECT_TRUE(kest::log::captured_contains("Failed to create disk info from /sim/sys/block/md0/md/dev-sdb1"));
    EXPECT_TRUE(kest::log::captured_contains("Failed to get disk list for /dev/md0, errno=0X900"));
}

TEST_F(RaidInfoGetTest, DecideStatusAndSyncRejectBadArguments) {
    int status = 0;
    EXPECT_EQ(-1, KESTRaidDecideStatus(nullptr, nullptr, &status));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    KESTRAIDSYNC sync;
    EXPECT_EQ(-1, KESTRaidSyncStatusGet(-1, &sync));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    // The free functions are called with null here to show that they accept it.
    KESTRaidInfoFree(nullptr);
    KESTRaidDiskListFree(nullptr);
}

}  // namespace
