/*
 * Exercises erasing, locking and unlocking MTD partitions through the library on the simulated
 * small flash. Each test checks the device bytes, the simulation's request log, the library's
 * error code, the error-priority log and the audit. Every test starts from a freshly built flash,
 * so built(device) is what a partition held before the test touched it. Two tests bypass the
 * library and send erase and lock requests to an open descriptor, to show what the simulated
 * character device accepts.
 */
#include <fcntl.h>
#include <kest/error.h>
#include <kest/mtd.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "mtd/mtd_fixture.hpp"
#include "platform/platform.hpp"
#include "sdk/support/raii.hpp"

using kest::testing::SmallFlashTest;
using kest::testing::read_file;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

class MtdEraseLockTest : public SmallFlashTest {
protected:
    // Reads the simulated state of device `device` under the root "/"; the result is dereferenced
    // without a check, so it is only used for devices the layout has.
    bool locked(int device) const { return sim::read_device("/", device)->locked; }
};

// mtd2 is rd.gz, unlocked and 0x6000 bytes, so the erase must cover exactly that span in one
// request, after one info request for the geometry.
TEST_F(MtdEraseLockTest, EraseFillsTheWholePartitionAndNothingElse) {
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd2"));
    EXPECT_EQ(std::string(0x6000, '\xFF'), read_file("/dev/mtd2"));
    // Every other device is read through its backing file, so a stray erase anywhere else would
    // show as a byte difference.
    for (int device : {0, 1, 3, 4, 5, 6, 7}) EXPECT_EQ(built(device), read_file(sim::device_file("/", device)));
    auto requests = sim::flash_requests("/");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("mtd2 info ok", requests[0]);
    EXPECT_EQ("mtd2 erase 0x00000000 0x00006000 ok", requests[1]);
    EXPECT_TRUE(audit().empty());
}

// mtd0 is RedBoot, locked in small_flash(); errno 30 is EROFS, and the bytes stay as built.
TEST_F(MtdEraseLockTest, LockedPartitionRefusesErase) {
    EXPECT_EQ(-1, KESTMTDErasePartition("/dev/mtd0"));
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
    EXPECT_TRUE(logged_exactly("Could not erase MTD device: /dev/mtd0, errno = 30\n"));
    EXPECT_EQ(built(0), read_file("/dev/mtd0"));
    EXPECT_TRUE(audit().empty());

    // Unlocked, the same partition erases; locked again, it refuses again.
    ASSERT_EQ(0, KESTMTDUnlockPartition("/dev/mtd0"));
    EXPECT_FALSE(locked(0));
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd0"));
    ASSERT_EQ(0, KESTMTDLockPartition("/dev/mtd0"));
    EXPECT_TRUE(locked(0));
    EXPECT_EQ(-1, KESTMTDErasePartition("/dev/mtd0"));
    // The 0x4000 bytes of RedBoot stay erased from the erase that went through while unlocked; the
    // refused second erase changed nothing.
    EXPECT_EQ(std::string(0x4000, '\xFF'), read_file("/dev/mtd0"));
    EXPECT_TRUE(audit().empty());
}

// The cases alternate so that each one flips the state left by the one before; 0, 2 and -1 all
// unlock, so only exactly 1 locks. Each request covers mtd3's whole 0x4000 bytes.
TEST_F(MtdEraseLockTest, LockArgumentOneLocksAnyOtherUnlocks) {
    struct Case {
        int argument;
        bool locks;
    } cases[] = {{1, true}, {0, false}, {1, true}, {2, false}, {1, true}, {-1, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(0, KESTMTDILock("/dev/mtd3", c.argument));
        EXPECT_EQ(c.locks, locked(3)) << c.argument;
        EXPECT_EQ(std::string("mtd3 ") + (c.locks ? "lock" : "unlock") + " 0x00000000 0x00004000 ok", last_request());
    }
}

TEST_F(MtdEraseLockTest, UnlockOfAChipWithoutLockBitsCarriesOnAndSaysSoOnce) {
    // Such a chip answers lock and unlock as unsupported: EOPNOTSUPP, or the
    // kernel-internal 524 that nandsim lets out. Any other answer still fails.
    struct Case {
        int device;
        int error;
        int unlocked;  // the result of the unlock
    } cases[] = {{3, EOPNOTSUPP, 0}, {4, 524, 0}, {3, EOPNOTSUPP, 0}, {5, EIO, -1}};
    // All four failures are queued before any call, so mtd3 answers its two unlocks with
    // EOPNOTSUPP, mtd4 answers 524 and mtd5 answers EIO.
    for (const Case &c : cases) sim::inject_failure("/", c.device, "unlock", c.error);
    for (const Case &c : cases) {
        EXPECT_EQ(c.unlocked, KESTMTDUnlockPartition(("/dev/mtd" + std::to_string(c.device)).c_str())) << c.device;
    }
    EXPECT_TRUE(logged_exactly("Could not lock/unlock MTD device: /dev/mtd5, errno = 5\n"));
    // Counts entries of any priority, not only errors, so the notice is logged once across all
    // three unsupported answers and names the first device, mtd3 (errno 95).
    long said = std::count_if(kest::log::captured().begin(), kest::log::captured().end(), [](const auto &entry) {
        return entry.text.find("has no lock bits") != std::string::npos;
    });
    EXPECT_EQ(1, said);
    EXPECT_TRUE(kest::log::captured_contains(
        "MTD device /dev/mtd3 has no lock bits (errno = 95, Operation not supported): unlocking is left out"));

    // Nothing is locked on such a chip: the erase goes through.
    ASSERT_EQ(0, KESTMTDErasePartition("/dev/mtd4"));
    EXPECT_EQ(std::string(0x1000, '\xFF'), read_file("/dev/mtd4"));

    // A lock it cannot set is no lock: that still fails, its errno named.
    kest::log::clear_captured();
    // Lock gets no such leniency: an unsupported answer to a lock is a failure, and the partition
    // stays unlocked.
    sim::inject_failure("/", 3, "lock", 524);
    EXPECT_EQ(-1, KESTMTDLockPartition("/dev/mtd3"));
    EXPECT_TRUE(logged_exactly("Could not lock/unlock MTD device: /dev/mtd3, errno = 524\n"));
    EXPECT_FALSE(locked(3));
    EXPECT_TRUE(audit().empty());
}

TEST_F(MtdEraseLockTest, AuditSeesAWriteToALockedPartition) {
    ASSERT_EQ(0, KESTMTDLockPartition("/dev/mtd3"));
    std::string bytes = read_file("/dev/mtd3");
    // Flips one bit at offset 0x1234 of the locked AllLib.tgz; write_file reaches the device's
    // bytes, and the audit reports the first offset that differs from the copy taken when it was
    // locked.
    bytes[0x1234] = static_cast<char>(bytes[0x1234] ^ 0x01);
    write_file("/dev/mtd3", bytes);
    auto problems = audit();
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ("mtd3 [AllLib.tgz]: locked, but changed at offset 0x00001234", problems[0]);

    // Unlocking forgets the locked copy: the partition may change now.
    ASSERT_EQ(0, KESTMTDUnlockPartition("/dev/mtd3"));
    EXPECT_TRUE(audit().empty());
}

TEST_F(MtdEraseLockTest, OpenAndGeometryFailures) {
    EXPECT_EQ(-1, KESTMTDErasePartition("/dev/nonexistent"));
    EXPECT_EQ(ERR_KLIB_OPEN, KLIBErrGet());
    // errno 2 is ENOENT; this log line names the device, unlike the one from KESTMTDGetDeviceInfo.
    EXPECT_TRUE(logged(R"(KESTMTDErasePartition\(\d+\): fail to open mtd device /dev/nonexistent, errno = 2)"));

    // EIO on the info request; both calls fail before any erase or lock, and the bytes of mtd4
    // stay as built.
    sim::inject_failure("/", 4, "info", 5);
    EXPECT_EQ(-1, KESTMTDErasePartition("/dev/mtd4"));
    EXPECT_TRUE(logged(R"(KESTMTDErasePartition\(\d+\): Could not get MTD device info for /dev/mtd4, errno = 5)"));
    EXPECT_EQ(-1, KESTMTDILock("/dev/mtd4", 1));
    EXPECT_TRUE(logged(R"(KESTMTDILock\(\d+\): Could not get MTD device info for /dev/mtd4, errno = 5)"));
    EXPECT_EQ(built(4), read_file("/dev/mtd4"));

    sim::inject_failure("/", 5, "unlock", 5);
    EXPECT_EQ(-1, KESTMTDUnlockPartition("/dev/mtd5"));
    EXPECT_EQ(ERR_KLIB_SYSTEM, KLIBErrGet());
    EXPECT_TRUE(logged_exactly("Could not lock/unlock MTD device: /dev/mtd5, errno = 5\n"));

    kest::log::clear_captured();
    // Only the last call's error code is read; the log is checked for the erase and ILock messages
    // alone.
    EXPECT_EQ(-1, KESTMTDErasePartition(nullptr));
    EXPECT_EQ(-1, KESTMTDILock(nullptr, 1));
    EXPECT_EQ(-1, KESTMTDLockPartition(nullptr));
    EXPECT_EQ(ERR_KLIB_BAD_PARAMETER, KLIBErrGet());
    EXPECT_TRUE(logged(R"(KESTMTDErasePartition\(\d+\): parameter error)"));
    EXPECT_TRUE(logged(R"(KESTMTDILock\(\d+\): parameter error)"));
}

TEST_F(MtdEraseLockTest, ChangesThroughAReadOnlyDescriptorAreRefused) {
    // What Linux's MTD character device answers; the library always opens
    // read-write, so only a direct request shows it.
    kest::UniqueFd fd(::open("/dev/mtd2", O_RDONLY));
    // The whole of mtd2, 0x6000 bytes from offset 0, aligned and in range, so only the read-only
    // open makes it fail, with EPERM.
    erase_info_user whole{0, 0x6000};
    EXPECT_EQ(-1, kest::platform::device_request(fd.get(), MEMERASE, &whole));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(built(2), read_file("/dev/mtd2"));
}

// mtd2 has 4 KiB erase blocks and 0x6000 bytes. Only the first case is whole blocks inside the
// partition; the others start or end inside a block, run to 0x7000 past the end, or are empty, and
// each gets EINVAL.
TEST_F(MtdEraseLockTest, PartialRegionsFollowTheEraseBlocks) {
    kest::UniqueFd fd(::open("/dev/mtd2", O_RDWR));
    struct Case {
        uint32_t start, length;
        int error;  // 0: accepted
    } cases[] = {
        {0x1000, 0x2000, 0}, {0x0800, 0x1000, EINVAL}, {0x1000, 0x0800, EINVAL},
        {0x5000, 0x2000, EINVAL}, {0x0000, 0x0000, EINVAL},
    };
    for (const Case &c : cases) {
        erase_info_user region{c.start, c.length};
        // Cleared so that an errno left by an earlier case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(c.error ? -1 : 0, kest::platform::device_request(fd.get(), MEMERASE, &region)) << c.start;
        if (c.error) {
            EXPECT_EQ(c.error, errno) << c.start;
        }
    }
    std::string expected = built(2);
    // Only 0x1000 to 0x3000 is erased, so the refused regions erased nothing, not even their
    // aligned parts.
    expected.replace(0x1000, 0x2000, std::string(0x2000, '\xFF'));
    EXPECT_EQ(expected, read_file("/dev/mtd2"));

    // One lock state per partition: a partial lock is refused.
    erase_info_user half{0, 0x3000};
    EXPECT_EQ(-1, kest::platform::device_request(fd.get(), MEMLOCK, &half));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(locked(2));
}

}  // namespace
