// The flash engine end to end on the simulated flash: plan, backup, write
// with read-back, FIS directory, and rollback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/log_match.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/flash/flash_fixture.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_journal.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/flash/hold_termination.hpp"
#include "updater/run/progress_recorder.hpp"

using kest::testing::FlashTest;
using kest::testing::kBlock;
using kest::testing::ProgressRecorder;
using kest::testing::read_file;
using kest::testing::stage_records;
namespace sim = kest::sim;

namespace {

class FlashUpdateTest : public FlashTest {
protected:
    std::string backup(const std::string &name) const {
        return read_file(std::string(gszPackageDir) + "/b@ckup/mtd_" + name);
    }

    void expect_backup_of_every_partition() const {
        for (const sim::FlashPartition &p : layout_.partitions)
            EXPECT_TRUE(backup(p.name) == before_.at(p.device)) << "backup of " << p.name;
    }

    // Stage P records of the write: from 60 to 100, each within that range.
    static void expect_write_progress(const std::vector<std::string> &records) {
        ASSERT_FALSE(records.empty());
        EXPECT_EQ("P:60", records.front());
        EXPECT_EQ("P:100", records.back());
        for (const std::string &record : records) {
            ASSERT_EQ(0u, record.rfind("P:", 0)) << record;
            int percent = std::stoi(record.substr(2));
            EXPECT_GE(percent, 60) << record;
            EXPECT_LE(percent, 100) << record;
        }
    }

    // Positions of log lines holding `fragment`, in order.
    static std::vector<size_t> log_lines(const std::string &fragment) {
        std::vector<size_t> at;
        const auto &entries = kest::log::captured();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].text.find(fragment) != std::string::npos) at.push_back(i);
        return at;
    }

    // The resize of the flash plan's example: "rd.gz" short by two blocks,
    // "RedBoot" with none to spare, "zImage" and "AllLib.tgz" with three each.
    void package_that_needs_a_resize() {
        zimage_ = add_image("zImage", 3 * kBlock - 0x1000);
        rd_ = add_image("rd.bin", 6 * kBlock - 0x123);
        alllib_ = add_image("AllLib.tgz", 3 * kBlock);
    }

    // A new kernel and ramdisk planned and the flash backed up.
    void backed_up_kernel_and_ramdisk() {
        build(kest::testing::standard_flash());
        zimage_ = add_image("zImage", 0x48000);
        rd_ = add_image("rd.bin", 0x30123);
        ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
        ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    }

    std::string zimage_, rd_, alllib_;
};

TEST_F(FlashUpdateTest, NewKernelAndRamdiskAreBackedUpWrittenVerifiedAndRecorded) {
    build(kest::testing::standard_flash());
    std::string zimage = add_image("zImage", 0x48000);
    std::string rd = add_image("rd.bin", 0x30123);
    ProgressRecorder progress;

    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_EQ(kBlock, gEraseBlockSize);
    EXPECT_EQ(1, gPatchTable[1].fneedupdate);
    EXPECT_EQ(1, gPatchTable[1].balance);
    EXPECT_EQ(1, gPatchTable[2].fneedupdate);
    EXPECT_EQ(0, gPatchTable[2].balance);
    EXPECT_EQ(0, gPatchTable[3].fneedupdate);

    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    EXPECT_EQ(stage_records('P', {30, 35, 40, 45, 50, 55, 60, 65}), progress.take());
    expect_backup_of_every_partition();
    EXPECT_TRUE(
        kest::log::captured_contains("copy [/dev/mtd7] to [/volume1/upd@te/b@ckup/mtd_FIS Directory]"));
    // The folder is the updater's alone.
    struct stat folder {};
    ASSERT_EQ(0, ::lstat("/volume1/upd@te/b@ckup", &folder));
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(0700u, folder.st_mode & 07777);

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    expect_write_progress(progress.take());

    const sim::FlashPartition &kernel = partition("zImage"), &ramdisk = partition("rd.gz");
    EXPECT_TRUE(device(1) == padded(zimage, kernel.size));
    EXPECT_TRUE(device(2) == padded(rd, ramdisk.size));
    for (int untouched : {0, 3, 4, 5, 6}) EXPECT_TRUE(device(untouched) == before_[untouched]) << untouched;
    EXPECT_TRUE(device(7) == fis_with({{"zImage", {*kernel.offset, kernel.size, 0x48000}},
                                       {"rd.gz", {*ramdisk.offset, ramdisk.size, 0x30123}}}));
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2"}), carried_out("erase"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTDoPatch: Finish updating [zImage]"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTDoPatch: Finish updating [rd.gz]"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTDoPatch: skip updating [AllLib.tgz]"));
    expect_sound();
}

TEST_F(FlashUpdateTest, ChipWithoutLockBitsIsWrittenAndRolledBackAndSaidSoOnce) {
    // Nothing is locked on such a chip, and lock and unlock answer as
    // unsupported (EOPNOTSUPP, or the kernel-internal 524 of some drivers).
    // The write goes on: its read-back proves every partition all the same.
    sim::FlashLayout layout = kest::testing::standard_flash();
    for (sim::FlashPartition &p : layout.partitions) p.locked = false;
    build(layout);
    std::string zimage = add_image("zImage", 0x48000);
    std::string rd = add_image("rd.bin", 0x30123);
    for (int number = 0; number <= 7; ++number) {
        sim::inject_failure("/", number, "unlock", number % 2 ? EOPNOTSUPP : 524);
        sim::inject_failure("/", number, "lock", number % 2 ? EOPNOTSUPP : 524);
    }
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(device(1) == padded(zimage, partition("zImage").size));
    EXPECT_TRUE(device(2) == padded(rd, partition("rd.gz").size));
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2"}), carried_out("erase"));
    EXPECT_TRUE(carried_out("unlock").empty());

    ASSERT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    expect_as_before();
    expect_sound();
    // Said once for the whole run, not per partition or attempt.
    EXPECT_EQ(1u, log_lines("has no lock bits").size());
    EXPECT_TRUE(log_lines("unlock [").empty());
}

TEST_F(FlashUpdateTest, GrownRamdiskTakesBlocksAndEveryPartitionIsWrittenWhereItNowLies) {
    build(kest::testing::standard_flash());
    package_that_needs_a_resize();
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(-2, gPatchTable[2].balance);
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("UPDTDoPatch("));
    EXPECT_TRUE(kest::log::captured_contains("): NEED RESIZE THE PARTITION"));

    const uint32_t base = layout_.base;
    // zImage one block smaller, rd.gz one block lower and two larger,
    // AllLib.tgz one block higher and one smaller; the rest in place.
    struct Placed {
        int device;
        uint32_t offset, size;
        const std::string *image;
    } placed[] = {
        {1, base, 5 * kBlock, &zimage_},
        {2, base + 5 * kBlock, 6 * kBlock, &rd_},
        {3, base + 11 * kBlock, 5 * kBlock, &alllib_},
    };
    for (const Placed &p : placed) {
        auto state = sim::read_device("/", p.device);
        ASSERT_TRUE(state);
        EXPECT_EQ(p.offset, state->offset) << state->name;
        EXPECT_EQ(p.size, state->size) << state->name;
        EXPECT_TRUE(device(p.device) == padded(*p.image, p.size)) << state->name;
    }
    for (int untouched : {0, 4, 5, 6}) {
        EXPECT_TRUE(device(untouched) == before_[untouched]) << untouched;
        EXPECT_EQ(before_states_[static_cast<size_t>(untouched)].offset, sim::read_device("/", untouched)->offset);
    }
    EXPECT_TRUE(device(7) == fis_with({
                                 {"zImage", {base, 5 * kBlock, static_cast<uint32_t>(zimage_.size())}},
                                 {"rd.gz", {base + 5 * kBlock, 6 * kBlock, static_cast<uint32_t>(rd_.size())}},
                                 {"AllLib.tgz", {base + 11 * kBlock, 5 * kBlock, static_cast<uint32_t>(alllib_.size())}},
                             }));
    // Placed before being erased, so the erase covers the new region.
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2", "mtd3"}), carried_out("place"));
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2", "mtd3"}), carried_out("erase"));
    expect_sound();
}

TEST_F(FlashUpdateTest, VerifyFailingTwicePassesOnTheThirdAttempt) {
    build(kest::testing::standard_flash());
    std::string rd = add_image("rd.bin", 0x30123);
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    // What is written after each of the first two erases reads back wrong.
    sim::inject_corruption("/", 2, 0x2000, 2);
    ProgressRecorder progress;

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));

    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string round = "(/dev/mtd2), [" + std::to_string(attempt) + "/3]...";
        auto erase = log_lines("UPDTDoPatch) Try to Erase MTD Partition" + round);
        auto write = log_lines("UPDTDoPatch) Try to Write MTD Partition" + round);
        auto verify = log_lines("UPDTDoPatch) Try to Verify MTD Partition" + round);
        ASSERT_EQ(1u, erase.size()) << attempt;
        ASSERT_EQ(1u, write.size()) << attempt;
        ASSERT_EQ(1u, verify.size()) << attempt;
        EXPECT_LT(erase[0], write[0]);
        EXPECT_LT(write[0], verify[0]);
    }
    EXPECT_EQ(2u, log_lines("the SHA-256 of what was written is not the checked image's").size());
    auto finished = log_lines("UPDTDoPatch: Finish updating [rd.gz]");
    ASSERT_EQ(1u, finished.size());
    EXPECT_GT(finished[0], log_lines("Try to Verify MTD Partition(/dev/mtd2), [2/3]...")[0]);

    // Each attempt starts the partition's progress again.
    auto records = progress.take();
    expect_write_progress(records);
    EXPECT_EQ(3, std::count(records.begin(), records.end(), "P:60"));

    const sim::FlashPartition &ramdisk = partition("rd.gz");
    EXPECT_TRUE(device(2) == padded(rd, ramdisk.size));
    for (int untouched : {0, 1, 3, 4, 5, 6}) EXPECT_TRUE(device(untouched) == before_[untouched]) << untouched;
    EXPECT_TRUE(device(7) == fis_with({{"rd.gz", {*ramdisk.offset, ramdisk.size, 0x30123}}}));
    EXPECT_EQ((std::vector<std::string>{"mtd2", "mtd2", "mtd2"}), carried_out("erase"));
    expect_sound();
}

TEST_F(FlashUpdateTest, ProgressOfTheSecondPartitionStartsWhereTheFirstEnded) {
    build(kest::testing::standard_flash());
    add_image("zImage", 1000);
    add_image("rd.bin", 3000);
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ProgressRecorder progress;

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    // 8000 bytes to pass: 1000 written, 1000 read back, then 3000 and 3000.
    // The second partition starts at the 70 the first one left, written once.
    EXPECT_EQ(stage_records('P', {60, 65, 70, 85, 100}), progress.take());
    expect_sound();
}

TEST_F(FlashUpdateTest, WriteThatFailsOnItsSecondPartitionIsRolledBackWhole) {
    build(kest::testing::standard_flash());
    package_that_needs_a_resize();
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    sim::inject_failure("/", 2, "erase", EIO, {1, 2, 3});

    ASSERT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("UPDTDoPatch) Try to Update [/dev/mtd2] 3 counts failed ..."));
    // Half-way: zImage rewritten smaller, rd.gz placed over its new region.
    EXPECT_EQ(5 * kBlock, sim::read_device("/", 1)->size);
    EXPECT_EQ(layout_.base + 5 * kBlock, sim::read_device("/", 2)->offset);
    EXPECT_FALSE(kest::log::captured_contains("Finish updating [AllLib.tgz]"));

    kest::log::clear_captured();
    ASSERT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    // Only the rewritten kernel is erased and restored: the ramdisk, whose
    // erase failed, and the library the write never reached still hold
    // their copies once back at their old places.
    EXPECT_TRUE(kest::log::captured_contains("UPDTRollBack) KESTMTDErasePartition(/dev/mtd1)..."));
    EXPECT_TRUE(kest::testing::captured_matches(
        R"(command=\[/bin/dd if="/proc/self/fd/[0-9]+/mtd_zImage" of="/dev/mtd1" bs=131072\])"));
    for (const char *name : {"rd.gz", "AllLib.tgz"})
        EXPECT_TRUE(kest::log::captured_contains(std::string("[") + name + "] holds its backup and stays as it is"));
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd1"}), carried_out("erase"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTRollBack: skip recoverying [vendor]"));
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, PartitionsWithoutImagesNeverGiveBlocksOrMove) {
    build(kest::testing::standard_flash());
    // Only rd.bin, two blocks too large: zImage and AllLib.tgz each have the
    // one block their current contents leave, but the package has no image
    // for them, so they must neither shrink nor move.
    add_image("rd.bin", 6 * kBlock);
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): negative balance"));

    // The write step, given such a table all the same, touches nothing.
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    ASSERT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("): fail to resize"));
    EXPECT_EQ(0, gPatchTable[1].fneedupdate);
    EXPECT_TRUE(carried_out("erase").empty());
    EXPECT_TRUE(carried_out("place").empty());
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, RollbackAfterASuccessfulWriteRestoresTheOldFlash) {
    // What the run does when the configuration migration fails afterwards.
    build(kest::testing::standard_flash());
    package_that_needs_a_resize();
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, RollbackChecksEveryBackupFirstAndGoesOnPastAPartitionItCannotRestore) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    // The kernel's copy is one byte off: it must not replace the new kernel.
    std::string copy = backup("zImage");
    copy[0x100] ^= 1;
    kest::testing::write_file(std::string(gszPackageDir) + "/b@ckup/mtd_zImage", copy);
    kest::log::clear_captured();

    EXPECT_EQ(-1, UPDTRollBack(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("the backup of [zImage] cannot be read or has changed"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTRollBack(") &&
                kest::log::captured_contains("): [zImage] could not be restored"));
    EXPECT_FALSE(kest::log::captured_contains("KESTMTDErasePartition(/dev/mtd1)"));
    EXPECT_TRUE(device(1) == padded(zimage_, partition("zImage").size)) << "left as the write left it";
    // The ramdisk after it is restored all the same, and the FIS directory
    // last, but for the kernel's entry: it still describes the new kernel.
    EXPECT_TRUE(device(2) == before_.at(2));
    EXPECT_TRUE(device(7) == fis_with({{"zImage", {*partition("zImage").offset, partition("zImage").size, 0x48000}}}));
    expect_sound();
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd2", "mtd2"}), carried_out("erase"));
    EXPECT_EQ("mtd7", carried_out("fis").back());
}

TEST_F(FlashUpdateTest, PartitionTheWriteNeverReachedKeepsItsContentsWhenItsBackupCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    sim::inject_unreadable("/", std::string(gszPackageDir) + "/b@ckup/mtd_rd.gz");
    sim::inject_failure("/", 1, "place", EIO, {1});

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("[rd.gz] holds its backup and stays as it is"));
    EXPECT_TRUE(carried_out("erase").empty());
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, WriteStopsBeforeAPartitionWhoseBackupCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    sim::inject_unreadable("/", std::string(gszPackageDir) + "/b@ckup/mtd_rd.gz");

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("the backup of [rd.gz] cannot be read or has changed; [rd.gz] is not written"));
    EXPECT_EQ(std::vector<std::string>{"mtd1"}, carried_out("erase"));
    EXPECT_TRUE(device(2) == before_.at(2));
    EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, WriteStopsBeforeAPartitionWhoseBackupWasRewrittenSinceItWasReadBack) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    // Same length, one byte off, written a few clock ticks after the read-back.
    std::string copy = backup("rd.gz");
    copy[0x10] ^= 1;
    ::usleep(30000);
    kest::testing::write_file(std::string(gszPackageDir) + "/b@ckup/mtd_rd.gz", copy);

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("the backup of [rd.gz] cannot be read or has changed; [rd.gz] is not written"));
    EXPECT_EQ(std::vector<std::string>{"mtd1"}, carried_out("erase"));
    EXPECT_TRUE(device(2) == before_.at(2));
}

TEST_F(FlashUpdateTest, CopyMadeUnreadableAfterTheChecksBeforeThePlacementStopsTheWriteBeforeTheErase) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    // The copy becomes unreadable with the first flash request: the kernel's
    // placement, after the check of the copy's file before it.
    sim::inject_unreadable("/", std::string(gszPackageDir) + "/b@ckup/mtd_zImage");

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(
        kest::log::captured_contains("the backup of [zImage] cannot be read or has changed; [zImage] is not written"));
    EXPECT_TRUE(carried_out("erase").empty());
    // Nothing to put back: the kernel still holds its old contents at its old place.
    EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    EXPECT_TRUE(carried_out("erase").empty());
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, RollbackLeavesEveryPartitionThatStillHoldsItsBackup) {
    // Each request of the write failing on every attempt leaves the flash as
    // it was: the way back has nothing to erase and reports success.
    for (const char *request : {"place", "unlock", "erase", "info"}) {
        SCOPED_TRACE(request);
        kest::testing::reset_appliance_root();
        kest::log::clear_captured();
        ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
        sim::inject_failure("/", 1, request, EIO);

        EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
        EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
        EXPECT_TRUE(carried_out("erase").empty());
        EXPECT_TRUE(kest::log::captured_contains("[zImage] holds its backup and stays as it is"));
        expect_as_before();
        expect_sound();
    }
}

TEST_F(FlashUpdateTest, RollbackReadsEachPartitionBackAndRetriesLikeTheWrite) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    // Every write of the kernel reads back wrong: the write's three and the
    // rollback's first; and the rollback's first FIS entry update fails.
    sim::inject_corruption("/", 1, 0x2000, 4);
    sim::inject_failure("/", 7, "fis", EIO, {1});

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    kest::log::clear_captured();
    EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    EXPECT_TRUE(kest::log::captured_contains("[/dev/mtd1] does not read back as its backup"));
    EXPECT_EQ((std::vector<std::string>{"mtd1", "mtd1", "mtd1", "mtd1", "mtd1"}), carried_out("erase"));
    expect_as_before();
    expect_sound();
}

TEST_F(FlashUpdateTest, BackupIsReadBackAndRecordedInTheJournal) {
    build(kest::testing::standard_flash());
    add_image("zImage", 0x48000);
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    UPDTJournal journal = UPDTJournalRead();
    EXPECT_TRUE(journal.found);
    EXPECT_TRUE(journal.flash);
    ASSERT_EQ(8u, journal.backups.size());
    EXPECT_EQ("FIS Directory", journal.backups.back().name);
    EXPECT_EQ(kBlock, journal.backups.back().bytes);
    EXPECT_TRUE(UPDTBackupIsSound(journal.backups[0]));

    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    journal = UPDTJournalRead();
    ASSERT_EQ(1u, journal.placements.size());
    EXPECT_EQ("zImage", journal.placements[0].name);
    EXPECT_EQ("written", journal.last_step);
    // A line cut short by a power loss is not read.
    kest::testing::write_file(std::string(gszPackageDir) + "/b@ckup/journal",
                              read_file(std::string(gszPackageDir) + "/b@ckup/journal") + "done");
    EXPECT_FALSE(UPDTJournalRead().done);
}

// The journal syncs only the lines the next run decides by; a power loss
// may lose every line written after the last synced one. Losing any of those
// must leave the next run's decisions as they were.
TEST_F(FlashUpdateTest, JournalLinesThatAreNotSyncedChangeNoDecisionOfTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    sim::inject_corruption("/", 2, 0x100, 1);  // rd.gz verifies wrong once: a second attempt
    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    const std::string path = std::string(gszPackageDir) + "/b@ckup/journal";
    const std::string whole = read_file(path);

    auto decisions = [&](const std::string &text) {
        kest::testing::write_file(path, text);
        UPDTJournal journal = UPDTJournalRead();
        std::string seen = journal.flash ? "flash" : "untouched";
        if (!journal.flash) return seen;  // the next run discards the set
        for (const UPDTJournalBackup &backup : journal.backups) seen += " backup:" + backup.name;
        for (const UPDTJournalPlacement &placement : journal.placements) seen += " placed:" + placement.name;
        return seen + (journal.written ? " written" : "") + (journal.done ? " done" : "");
    };
    const std::vector<std::string> not_synced = {"kest-update-journal", "backup", "placed", "erase",
                                                 "write",               "verify", "fis"};
    int lines_not_synced = 0;
    for (size_t start = 0, end; (end = whole.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = whole.substr(start, end - start);
        const std::string kind = line.substr(0, line.find(' '));
        if (std::find(not_synced.begin(), not_synced.end(), kind) == not_synced.end()) continue;
        ++lines_not_synced;
        EXPECT_EQ(decisions(whole.substr(0, start)), decisions(whole.substr(0, end + 1))) << "without: " << line;
    }
    // The header, 8 copies, "placed" and "fis" of both partitions, 3 attempts' 3 steps.
    EXPECT_EQ(1 + 8 + 2 * 2 + 3 * 3, lines_not_synced);
    EXPECT_EQ("untouched", decisions(whole.substr(0, whole.find("\nflash ") + 1)));
}

TEST_F(FlashUpdateTest, TerminationRequestStopsTheWriteBetweenPartitions) {
    ASSERT_NO_FATAL_FAILURE(backed_up_kernel_and_ramdisk());
    {
        UPDTHoldTermination hold;
        ASSERT_EQ(0, ::raise(SIGTERM));  // held: the test goes on
        EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
    }
    EXPECT_TRUE(kest::log::captured_contains("interrupted by signal 15"));
    EXPECT_TRUE(carried_out("erase").empty());
    EXPECT_EQ(SIGTERM, UPDTTerminationRequested("test"));
    expect_as_before();
}

TEST_F(FlashUpdateTest, BackupRecordsProgressPerEntryAndStopsAtAnUnknownPartition) {
    sim::FlashLayout three;
    three.base = 0xfff00000;
    three.size = 9 * kBlock;
    three.erase_size = kBlock;
    three.partitions = {
        {"zImage", 1, 4 * kBlock, 0x30000, true, {}},
        {"rd.gz", 2, 3 * kBlock, 0x20000, true, {}},
        {"FIS Directory", 7, kBlock, 0x300, true, {}},
    };
    build(three);
    ProgressRecorder progress;
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    EXPECT_EQ(stage_records('P', {30, 35, 40}), progress.take());
    expect_backup_of_every_partition();

    three.partitions.insert(three.partitions.begin() + 2, {"spare", 3, kBlock, 0x100, true, {}});
    three.partitions.back().data_length = 0x400;
    build(three);
    EXPECT_EQ(-1, UPDTBackupOldPartition(fis_.data(), fis_count_));
    EXPECT_EQ(stage_records('P', {30, 35}), progress.take());
    EXPECT_TRUE(kest::log::captured_contains("unknown partition name [spare]"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTBackupOldPartition("));
    EXPECT_TRUE(kest::log::captured_contains("): fail to get device path"));
}

TEST_F(FlashUpdateTest, PackageDirectoryIsOneLiteralPathInEveryCommand) {
    // A sibling that a word-split "rm -rf /volume1/my dir$(...)/b@ckup" would remove.
    std::filesystem::create_directories("/volume1/my");
    kest::testing::write_file("/volume1/my/keep", "data");
    set_package_dir("/volume1/my dir$(touch /tmp/pwned)`touch /tmp/pwned` \"it's\"");
    build(kest::testing::standard_flash());
    std::string zimage = add_image("zImage", 0x48000);
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));

    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
    expect_backup_of_every_partition();
    ASSERT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
    EXPECT_TRUE(device(1) == padded(zimage, partition("zImage").size));
    ASSERT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
    expect_as_before();

    EXPECT_FALSE(kest::testing::file_exists("/tmp/pwned"));
    EXPECT_EQ("data", read_file("/volume1/my/keep"));
}

TEST_F(FlashUpdateTest, ParameterErrors) {
    unsigned char entry[256] = {};
    EXPECT_EQ(-1, UPDTBackupOldPartition(nullptr, 1));
    EXPECT_EQ(-1, UPDTBackupOldPartition(entry, 0));
    EXPECT_EQ(-1, UPDTDoPatch(nullptr, 1));
    EXPECT_EQ(-1, UPDTDoPatch(entry, -1));
    EXPECT_EQ(-1, UPDTRollBack(nullptr, 1));
    EXPECT_EQ(-1, UPDTRollBack(entry, 0));
    EXPECT_EQ(6u, kest::log::captured().size());
    for (const auto &entry_logged : kest::log::captured())
        EXPECT_NE(std::string::npos, entry_logged.text.find("): parameter error ")) << entry_logged.text;
}

// Whatever becomes of an image after the check, the flash ends with the
// checked bytes or with its old ones, and the write says which.
TEST_F(FlashUpdateTest, ImagesChangedAfterTheCheckNeverReachTheFlash) {
    struct Race {
        std::string name;
        std::function<void(const std::string &path)> apply;
        bool write_fails;
    };
    auto replace = [](const std::string &path, uint32_t length) {
        kest::testing::write_file(path + ".new", sim::pattern_bytes("someone else's", length));
        std::filesystem::rename(path + ".new", path);
    };
    const Race races[] = {
        {"replaced", [&](const std::string &path) { replace(path, 0x48000); }, false},
        {"replaced by a longer file", [&](const std::string &path) { replace(path, 0x70000); }, false},
        {"a link to another file",
         [](const std::string &path) {
             std::filesystem::remove(path);
             std::filesystem::create_symlink("/etc/passwd", path);
         },
         false},
        {"a FIFO",
         [](const std::string &path) {
             std::filesystem::remove(path);
             ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644));
         },
         false},
        {"changed in place",
         [](const std::string &path) {
             kest::UniqueFd fd(::open(path.c_str(), O_WRONLY));
             ASSERT_TRUE(fd);
             ASSERT_EQ(5, ::pwrite(fd.get(), "evil!", 5, 0x1000));
         },
         true},
        {"cut short in place", [](const std::string &path) { std::filesystem::resize_file(path, 0x1000); }, true},
    };
    for (const Race &race : races) {
        SCOPED_TRACE(race.name);
        build(kest::testing::standard_flash());
        const std::string zimage = add_image("zImage", 0x48000);
        ASSERT_EQ(0, UPDTPinPackageFiles(nullptr));
        ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
        ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));
        race.apply(std::string(gszPackageDir) + "/zImage");
        // An image the check never saw, on the boot loader's partition.
        kest::testing::write_file(std::string(gszPackageDir) + "/RedBoot.msys", "a boot loader of someone else's");

        const sim::FlashPartition &kernel = partition("zImage");
        if (!race.write_fails) {
            EXPECT_EQ(0, UPDTDoPatch(fis_.data(), fis_count_));
            EXPECT_TRUE(device(1) == padded(zimage, kernel.size));
            EXPECT_TRUE(device(7) == fis_with({{"zImage", {*kernel.offset, kernel.size, 0x48000}}}));
        } else {
            EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));
            EXPECT_TRUE(kest::log::captured_contains("is not the checked image's") ||
                        kest::log::captured_contains("bytes needed"));
            EXPECT_EQ(0, UPDTRollBack(fis_.data(), fis_count_));
            EXPECT_TRUE(device(1) == before_[1]);
            EXPECT_TRUE(device(7) == before_[7]);
        }
        EXPECT_TRUE(device(0) == before_[0]);
        UPDTJournalRemove();
        std::filesystem::remove_all(gszPackageDir);
        std::filesystem::create_directories(gszPackageDir);
    }
}

TEST_F(FlashUpdateTest, AnEmptyImageFailsTheWriteBeforeAnythingIsErased) {
    build(kest::testing::standard_flash());
    add_image("zImage", 0);
    add_image("rd.bin", 0x30123);
    ASSERT_EQ(0, UPDTInitPatchInfo(fis_.data(), fis_count_));
    ASSERT_EQ(0, UPDTBackupOldPartition(fis_.data(), fis_count_));

    EXPECT_EQ(-1, UPDTDoPatch(fis_.data(), fis_count_));

    EXPECT_TRUE(kest::log::captured_contains("image [zImage] is empty: nothing is written"));
    EXPECT_TRUE(carried_out("erase").empty());
    expect_as_before();
}

}  // namespace
