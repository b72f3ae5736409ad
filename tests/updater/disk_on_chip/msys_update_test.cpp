// The disk-on-chip update end to end on the simulated chip, with the host's
// dd writing the partitions: plan, backup, write, re-division, migration and
// the way back.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log_match.hpp"
#include "sdk/support/log.hpp"
#include "updater/disk_on_chip/msys_fixture.hpp"
#include "updater/disk_on_chip/msys_update.hpp"
#include "updater/run/progress_recorder.hpp"

using kest::testing::kUnit;
using kest::testing::MSysTest;
using kest::testing::ProgressRecorder;
using kest::testing::read_file;
using kest::testing::records_written;
using kest::testing::stage_records;
using kest::testing::write_file;
namespace sim = kest::sim;

namespace {

using Records = std::vector<std::string>;

// Backup of the eight partitions (30 to 65), then P:60.
const Records kPlanAndBackup = stage_records('P', {0, 10, 20, 30, 35, 40, 45, 50, 55, 60, 65, 60});
// Every one of the eight partitions written or put back.
const Records kAllEight = stage_records('P', {65, 70, 75, 80, 85, 90, 95, 100});
// The division the grown kernel needs, and the old one put back.
const std::string kRegrown = "partition 4 7 8 9 1 2 1 1 ok";
const std::string kReformat = "format 967 ok", kRestored = "partition 4 6 8 10 1 2 1 1 ok";

class MSysUpdateTest : public MSysTest {
protected:
    static bool backup_folder_exists() { return std::filesystem::exists(std::string(kPackage) + "/b@ckup"); }

    // A zImage one unit larger than its partition of 6: it takes a unit
    // from AllLib.tgz, the partition with the most to spare.
    std::string grown_kernel() { return add_image("zImage", 6 * kUnit + 1); }

    char stage_ = 'A';
};

TEST_F(MSysUpdateTest, ImagesThatFitAreTheOnlyPartitionsWritten) {
    build();
    std::string kernel = add_image("zImage", 5 * kUnit - 0x123);
    std::string ramdisk = add_image("rd.bin", 0x1a000);
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");
    ProgressRecorder progress;

    ASSERT_EQ(0, UPDTMSysUpdate(&stage_));

    EXPECT_EQ('R', stage_);
    EXPECT_EQ(records_written({kPlanAndBackup, stage_records('P', {70, 75, 100}), stage_records('C', {0, 100}),
                               stage_records('R', {0})}),
              progress.take());
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    EXPECT_TRUE(reads(1) == padded(kernel, 6));
    // dd writes over the partition: past the shorter ramdisk the old one's tail stays.
    EXPECT_TRUE(device(2) == ramdisk + before_[2].substr(ramdisk.size()));
    for (int untouched : {0, 3, 4, 5, 6, 7}) EXPECT_TRUE(device(untouched) == before_[untouched]) << untouched;
    // dd reads the image the package check opened, never the name again.
    EXPECT_TRUE(kest::testing::captured_matches(R"(szCmd=\[/bin/dd if="/proc/self/fd/[0-9]+" of="/dev/mtd1" bs=16384\])"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTMSysDoPatch: skip updating [AllLib.tgz]"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTMSysDoPatch: Finish updating [rd.gz]"));
    EXPECT_TRUE(kest::log::captured_contains("[AllLib.tgz]  0x00048000  0x00028000  0x00020000\n"));
    EXPECT_TRUE(kest::log::captured_contains("Congratulation!! The update has been completed!!"));
    EXPECT_NE(std::string::npos, read_file("/var/log/kestupdate.log").find("\tCongratulation!!"));
    EXPECT_EQ("system archive", read_file("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(backup_folder_exists());
    expect_sound();
}

TEST_F(MSysUpdateTest, KernelOneUnitTooLargeRedividesTheChipAndRewritesAllEight) {
    build();
    std::string kernel = grown_kernel();
    ProgressRecorder progress;

    ASSERT_EQ(0, UPDTMSysUpdate(&stage_));

    EXPECT_EQ(records_written({kPlanAndBackup, kAllEight, stage_records('P', {100}), stage_records('C', {0, 100}),
                               stage_records('R', {0})}),
              progress.take());
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 ok", kRegrown}), sim::msys_requests("/"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTMSysDoPatch("));
    EXPECT_TRUE(kest::log::captured_contains("): NEED RE-PARTITION!!"));
    // The division erased the chip: the new kernel, and every other
    // partition from its backup copy.
    EXPECT_TRUE(reads(1) == padded(kernel, 7));
    for (int kept : {0, 2, 4, 5, 6, 7}) EXPECT_TRUE(reads(kept) == before_[kept]) << kept;
    EXPECT_TRUE(
        kest::testing::captured_matches(R"(szCmd=\[/bin/dd if="/proc/self/fd/[0-9]+/mtd_FIS Directory" of="/dev/mtd7" bs=16384\])"));
    // AllLib.tgz gave a unit away: its data, all of which fits, and nothing
    // written beyond its end.
    EXPECT_TRUE(reads(3) == before_[3].substr(0, 9 * kUnit));
    EXPECT_TRUE(kest::log::captured_contains("of=\"/dev/mtd3\" bs=16384 count=9]"));
    expect_sound();
}

TEST_F(MSysUpdateTest, ContentsOfMoreThan967UnitsFailThePlanBeforeAnythingIsTouched) {
    build();
    // Sparse: the size counts, not the bytes. With the other partitions'
    // 20 units of data, 948 make 968.
    const std::string library = std::string(kPackage) + "/AllLib.tgz";
    write_file(library, "");
    std::filesystem::resize_file(library, 948 * uint64_t{kUnit});
    ProgressRecorder progress;

    EXPECT_EQ(19, UPDTMSysUpdate(&stage_));

    EXPECT_EQ(stage_records('P', {0, 10}), progress.take());
    EXPECT_TRUE(kest::log::captured_contains("the binary size exceeds flash size limit(total = 968 blocks)"));
    EXPECT_TRUE(kest::log::captured_contains("fail to initialize patch info "));
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    EXPECT_FALSE(backup_folder_exists());
    expect_as_before();
}

TEST_F(MSysUpdateTest, FailedWriteAfterTheRedivisionRestoresTheOldDivisionAndAllEight) {
    build();
    grown_kernel();
    add_image("rd.bin", 0x1a000);
    write_file(std::string(kPackage) + "/hda1.tgz", "system archive");
    // The ramdisk cannot be read once the chip has been divided anew.
    sim::inject_msys_unreadable_after("/", "partition", std::string(kPackage) + "/rd.bin");
    ProgressRecorder progress;

    EXPECT_EQ(20, UPDTMSysUpdate(&stage_));

    EXPECT_EQ('P', stage_);
    EXPECT_EQ(records_written({kPlanAndBackup, stage_records('P', {65, 70}), kAllEight}), progress.take());
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 ok", kRegrown, kReformat, kRestored}),
              sim::msys_requests("/"));
    EXPECT_TRUE(kest::log::captured_contains("fail to patch new binaries!!"));
    EXPECT_FALSE(kest::log::captured_contains("UPDTRollBack() fail"));
    EXPECT_TRUE(kest::testing::captured_matches(
        R"(command=\[/bin/dd if="/proc/self/fd/[0-9]+/mtd_zImage" of="/dev/mtd1" bs=16384\])"));
    expect_as_before();
    expect_sound();
    // The system archive goes to the volume on this path whatever the outcome.
    EXPECT_EQ("system archive", read_file("/volume1/KestUpgrade.tar.gz"));
    EXPECT_FALSE(backup_folder_exists());
}

TEST_F(MSysUpdateTest, RollbackWithAnUnreadableBackupRestoresTheOthersAndEndsWith25) {
    build();
    grown_kernel();
    // The ramdisk's copy cannot be read once the chip has been divided anew:
    // the write needs it, and so does the way back.
    sim::inject_msys_unreadable_after("/", "partition", std::string(kPackage) + "/b@ckup/mtd_rd.gz");

    EXPECT_EQ(25, UPDTMSysUpdate(&stage_));

    EXPECT_TRUE(kest::log::captured_contains("the backup of [rd.gz] cannot be read or has changed"));
    EXPECT_TRUE(kest::log::captured_contains("): [rd.gz] could not be restored"));
    EXPECT_TRUE(kest::log::captured_contains("UPDTRollBack() fail"));
    for (int device = 0; device < sim::kMSysDevices; ++device)
        if (device != 2) {
            EXPECT_TRUE(this->device(device) == before_.at(device)) << "/dev/mtd" << device;
        }
    EXPECT_EQ(0u, read_file("/tmp/update.message").find("extramsg=\"The update failed and the flash could not be restored"));
    // What the next run restores from stays.
    EXPECT_TRUE(backup_folder_exists());
}

TEST_F(MSysUpdateTest, DivisionRefusedAfterTheFormatStillPutsTheOldDivisionBack) {
    build();
    grown_kernel();
    sim::inject_msys_failure("/", "partition", EIO, {1});

    EXPECT_EQ(20, UPDTMSysUpdate(&stage_));

    EXPECT_TRUE(kest::log::captured_contains("failed to partition, errno = 5"));
    EXPECT_TRUE(kest::log::captured_contains("fail to resize"));
    // The format had wiped the chip: the way back divides it again.
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 ok", "partition 4 7 8 9 1 2 1 1 errno 5",
                                        kReformat, kRestored}),
              sim::msys_requests("/"));
    expect_as_before();
    expect_sound();
}

TEST_F(MSysUpdateTest, RefusedFormatLeavesTheDivisionAndRestoresFromTheBackup) {
    build();
    grown_kernel();
    sim::inject_msys_failure("/", "format", EIO);

    EXPECT_EQ(20, UPDTMSysUpdate(&stage_));

    EXPECT_TRUE(kest::log::captured_contains("failed to format, errno = 5"));
    EXPECT_EQ((std::vector<std::string>{"query ok", "format 967 errno 5"}), sim::msys_requests("/"));
    EXPECT_EQ(8, std::count_if(kest::log::captured().begin(), kest::log::captured().end(),
                                [](const auto &entry) { return entry.text.find("UPDTMSysRollBack(") == 0; }));
    expect_as_before();
}

TEST_F(MSysUpdateTest, FailedMigrationPutsBackOnlyTheRewrittenPartitionWithoutRedividing) {
    build();
    add_image("zImage", 5 * kUnit);
    // A folder where the obsolete file is removed: the update pass fails.
    write_file("/usr/kest/etc/manutil.conf/keep", "");
    ProgressRecorder progress;

    EXPECT_EQ(17, UPDTMSysUpdate(&stage_));

    EXPECT_EQ('C', stage_);
    // The other seven still hold their copies: the boot loader is not rewritten.
    EXPECT_EQ(records_written({kPlanAndBackup, stage_records('P', {70, 100}), stage_records('C', {0}),
                               stage_records('P', {70})}),
              progress.take());
    EXPECT_TRUE(kest::log::captured_contains("[RedBoot] holds its backup and stays as it is"));
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    expect_as_before();
    EXPECT_FALSE(backup_folder_exists());
}

TEST_F(MSysUpdateTest, GroupUpdateRefusesARedivisionWithAnImageMissing) {
    build();
    gblGroupUpdate = 1;
    grown_kernel();
    ProgressRecorder progress;

    EXPECT_EQ(20, UPDTMSysUpdate(&stage_));

    EXPECT_EQ(stage_records('P', {0, 10, 20, 60}), progress.take());
    EXPECT_TRUE(kest::log::captured_contains("failed to update. [/volume1/upd@te/RedBoot.msys] does not exist"));
    EXPECT_EQ(std::vector<std::string>{"query ok"}, sim::msys_requests("/"));
    EXPECT_FALSE(kest::log::captured_contains("UPDTMSysRollBack"));
    EXPECT_FALSE(kest::log::captured_contains("b@ckup/mtd_"));
    expect_as_before();
}

TEST_F(MSysUpdateTest, GroupUpdateWithEveryImageRedividesWithoutBackup) {
    build();
    gblGroupUpdate = 1;
    std::vector<std::string> images;
    for (const char *file : {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz", "vendor", "kestcfg", "RedBoot Config",
                             "FIS Directory"})
        images.push_back(add_image(file, std::string(file) == "zImage" ? 6 * kUnit + 1 : 0x800));

    EXPECT_EQ(0, UPDTMSysUpdate(&stage_));

    EXPECT_FALSE(kest::log::captured_contains("b@ckup/mtd_"));
    EXPECT_TRUE(reads(1) == padded(images[1], 7));
    // AllLib.tgz, with the most units to spare, gave one.
    auto chip = sim::read_msys("/");
    ASSERT_TRUE(chip);
    EXPECT_EQ((std::array<uint32_t, 8>{4, 7, 8, 9, 1, 2, 1, 1}), chip->units);
    for (int other : {0, 2, 3, 4, 5, 6, 7}) EXPECT_TRUE(reads(other) == padded(images[other], chip->units[other])) << other;
    expect_sound();
}

TEST_F(MSysUpdateTest, LayoutThatCannotBeAskedForEndsWith18) {
    write_file("/sim/kernel/flash_type", "fis\n");
    ProgressRecorder progress;

    EXPECT_EQ(18, UPDTMSysUpdate(&stage_));

    EXPECT_EQ('P', stage_);
    EXPECT_EQ(stage_records('P', {0}), progress.take());
    EXPECT_TRUE(kest::log::captured_contains("fail to get partition information, errno = 25"));
}

}  // namespace
