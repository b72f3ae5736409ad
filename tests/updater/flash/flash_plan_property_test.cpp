// The flash plan over many FIS directories: whatever the directory and the
// package, an accepted plan (resized as the write step resizes it) writes
// only the partitions the package has images for, only inside the flash and
// over no other partition, and never moves or resizes a partition without
// an image, a fixed partition or the boot loader.
#include <strings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/support/byte_order.hpp"
#include "sdk/support/log.hpp"
#include "updater/analysis/package_files.hpp"
#include "updater/flash/flash_fixture.hpp"
#include "updater/flash/flash_plan.hpp"

using kest::testing::FlashTest;
using kest::testing::kBlock;

namespace {

struct Entry {
    std::string name;
    uint32_t base, size, datalen;
};

struct Image {
    std::string file;
    uint32_t size;
};

std::vector<unsigned char> directory_of(const std::vector<Entry> &entries) {
    std::vector<unsigned char> bytes(entries.size() * KESTMTD_FIS_ENTRY_SIZE, 0);
    for (size_t index = 0; index < entries.size(); ++index) {
        unsigned char *entry = bytes.data() + index * KESTMTD_FIS_ENTRY_SIZE;
        std::copy(entries[index].name.begin(), entries[index].name.end(), entry);
        kest::store_be32(entry + KESTMTD_FIS_OFF_FLASH_BASE, entries[index].base);
        kest::store_be32(entry + KESTMTD_FIS_OFF_SIZE, entries[index].size);
        kest::store_be32(entry + KESTMTD_FIS_OFF_DATA_LENGTH, entries[index].datalen);
    }
    return bytes;
}

std::string describe(const std::vector<Entry> &entries, const std::vector<Image> &images) {
    std::ostringstream text;
    text << std::hex;
    for (const Entry &e : entries)
        text << "  [" << e.name << "] base 0x" << e.base << " size 0x" << e.size << " data 0x" << e.datalen << "\n";
    for (const Image &image : images) text << "  image " << image.file << " 0x" << image.size << "\n";
    return text.str();
}

bool overlap(uint64_t a_start, uint64_t a_size, uint64_t b_start, uint64_t b_size) {
    return a_size != 0 && b_size != 0 && a_start < b_start + b_size && b_start < a_start + a_size;
}

class FlashPlanPropertyTest : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        // The simulated flash only answers the erase block size; the plan
        // reads the directory handed to it.
        build(kest::testing::standard_flash());
    }

    // The plan reads only the images' sizes: sparse files keep thousands of
    // packages cheap.
    void stage_package(const std::vector<Image> &images) {
        std::filesystem::remove_all(gszPackageDir);
        std::filesystem::create_directories(gszPackageDir);
        for (const Image &image : images) {
            std::string path = std::string(gszPackageDir) + "/" + image.file;
            kest::testing::write_file(path, "");
            std::filesystem::resize_file(path, image.size);
        }
        UPDTReleasePackageFiles();  // the plan is made for this package
    }

    // Plans `entries` with `images` in the package; on acceptance the table as
    // the write step would carry it out, resized when it needs to be.
    std::optional<std::vector<UPDTPATCHINFO>> plan(const std::vector<Entry> &entries,
                                                   const std::vector<Image> &images) {
        stage_package(images);
        std::vector<unsigned char> bytes = directory_of(entries);
        kest::log::clear_captured();
        if (UPDTInitPatchInfo(bytes.data(), static_cast<int>(entries.size())) != 0) return std::nullopt;
        std::vector<UPDTPATCHINFO> table(gPatchTable, gPatchTable + giPartitionCount + 1);
        if (UPDTNeedResize(table.data(), giPartitionCount)) {
            EXPECT_EQ(0, ErrUPDTAdjustPartitionSize(table.data(), giPartitionCount))
                << "accepted, yet the write step's resize fails";
        }
        return table;
    }

    // What must hold for every accepted plan.
    static void expect_sound_plan(const std::vector<UPDTPATCHINFO> &table, const std::vector<Entry> &entries,
                                  const std::vector<Image> &images) {
        auto entry_of = [&](const char *name) -> const Entry * {
            for (const Entry &e : entries)
                if (strcasecmp(e.name.c_str(), name) == 0) return &e;
            return nullptr;
        };
        auto image_of = [&](const char *file) -> const Image * {
            for (const Image &image : images)
                if (image.file == file) return &image;
            return nullptr;
        };
        const Entry *kernel = entry_of("zImage");
        const Entry *fis = entry_of("FIS Directory");
        ASSERT_TRUE(kernel && fis);
        const uint64_t flash_start = kernel->base, flash_end = uint64_t{fis->base} + fis->size;

        for (int record = 0; record < giPartitionCount; ++record) {
            const UPDTPATCHINFO &patch = table[static_cast<size_t>(record)];
            SCOPED_TRACE(patch.part);
            const Entry *listed = entry_of(patch.part);
            ASSERT_TRUE(listed);
            const Image *image = image_of(patch.file);
            const bool stays = UPDTIsFixedPartition(patch.part) || !image;
            if (stays) {
                // Untouched or fixed: where and as large as the directory says.
                EXPECT_EQ(listed->base, patch.start);
                EXPECT_EQ(listed->size, patch.size);
            }
            if (!image) {
                EXPECT_EQ(0, patch.fneedupdate) << "written without an image";
                continue;
            }
            if (strcasecmp(patch.part, "RedBoot") == 0 && image_of("RedBoot.msys") == nullptr)
                ADD_FAILURE() << "boot loader planned for writing";
            EXPECT_EQ(1, patch.fneedupdate);
            EXPECT_EQ(image->size, patch.datalen);
            EXPECT_LE(patch.datalen, patch.size) << "image does not fit";
            EXPECT_EQ(0u, patch.start % kBlock);
            EXPECT_EQ(0u, patch.size % kBlock);
            EXPECT_GE(patch.start, flash_start) << "below the flash";
            EXPECT_LE(uint64_t{patch.start} + patch.size, flash_end) << "beyond the flash";
            for (int other = 0; other < giPartitionCount; ++other) {
                const UPDTPATCHINFO &neighbour = table[static_cast<size_t>(other)];
                if (other != record) {
                    EXPECT_FALSE(overlap(patch.start, patch.size, neighbour.start, neighbour.size))
                        << "over " << neighbour.part;
                }
            }
            for (const Entry &e : entries)
                if (e.name == "extra") {
                    EXPECT_FALSE(overlap(patch.start, patch.size, e.base, e.size)) << "over an unplanned entry";
                }
        }
    }
};

// The directories of three fuzz findings: the old resize took blocks from
// the boot loader, shifted partitions in table order over the flash's ends,
// and planned a partition below the flash.
TEST_F(FlashPlanPropertyTest, DirectoriesThatOnceLeftTheFlashOrTookTheBootLoader) {
    struct Placed {
        uint32_t start, size;
    };
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        std::vector<Image> images;
        bool accepted;
        const char *logged;                        // refused: why
        std::map<std::string, Placed> written;     // accepted: every partition written, and where
    };
    const uint32_t B = kBlock;
    const Case cases[] = {
        {"boot loader with data length 0, kernel outgrew its partition",
         {{"zImage", 0xffe00000, 10 * B, 0x8c3a4},
          {"rd.gz", 0xffe00000 + 10 * B, 8 * B, 0x6e21c},
          {"AllLib.tgz", 0xffe00000 + 18 * B, 6 * B, 0x51e00},
          {"vendor", 0xffe00000 + 24 * B, B, 0x2000},
          {"kestcfg", 0xffe00000 + 25 * B, B, 0x8000},
          {"RedBoot Config", 0xffe00000 + 26 * B, B, 0x1000},
          {"RedBoot", 0xffe00000 + 27 * B, 4 * B, 0},
          {"FIS Directory", 0xffe00000 + 31 * B, B, 8 * 256}},
         {{"zImage", 900000}, {"rd.bin", 100}},
         true,
         nullptr,
         // The kernel grows in place; the ramdisk beside it gives the blocks.
         {{"zImage", {0xffe00000, 14 * B}}, {"rd.gz", {0xffe00000 + 14 * B, 4 * B}}}},
        {"boot loader listed at 0x0, the flash at 0xeffa0000",
         {{"RedBoot", 0x0, 4 * B, 0},
          {"zImage", 0xeffa0000, 2 * B, 0x12000},
          {"rd.gz", 0xeffa0000 + 2 * B, 2 * B, 0x11000},
          {"AllLib.tgz", 0xeffa0000 + 4 * B, B, 0x100},
          {"vendor", 0xeffa0000 + 5 * B, B, 0x100},
          {"kestcfg", 0xeffa0000 + 6 * B, B, 0x100},
          {"RedBoot Config", 0xeffa0000 + 7 * B, B, 0x100},
          {"FIS Directory", 0xeffa0000 + 8 * B, B, 8 * 256}},
         {{"zImage", 3 * B}, {"rd.bin", B}},
         true,
         nullptr,
         {{"zImage", {0xeffa0000, 3 * B}}, {"rd.gz", {0xeffa0000 + 3 * B, B}}}},
        {"ramdisk below the kernel, where the flash begins",
         {{"rd.gz", 0x440000, 4 * B, 0x3a000},
          {"zImage", 0x480000, 6 * B, 0x41234},
          {"AllLib.tgz", 0x4e0000, 6 * B, 0x50000},
          {"vendor", 0x540000, B, 0x10000},
          {"kestcfg", 0x550000, B, 0x8000},
          {"RedBoot Config", 0x560000, B, 0x1000},
          {"RedBoot", 0x570000, 2 * B, 2 * B},
          {"FIS Directory", 0x590000, B, 8 * 256}},
         {{"zImage", B}, {"rd.bin", 5 * B}},
         false,
         "partition [rd.gz] at 0x00440000 of 0x50000 bytes lies outside the flash",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<UPDTPATCHINFO>> table = plan(c.entries, c.images);
        ASSERT_EQ(c.accepted, table.has_value());
        if (!table) {
            EXPECT_TRUE(kest::log::captured_contains(c.logged)) << c.logged;
            continue;
        }
        expect_sound_plan(*table, c.entries, c.images);
        std::map<std::string, Placed> written;
        for (int record = 0; record < giPartitionCount; ++record) {
            const UPDTPATCHINFO &patch = (*table)[static_cast<size_t>(record)];
            if (patch.fneedupdate) written[patch.part] = {patch.start, patch.size};
        }
        ASSERT_EQ(c.written.size(), written.size());
        for (const auto &[part, placed] : c.written) {
            SCOPED_TRACE(part);
            ASSERT_TRUE(written.count(part));
            EXPECT_EQ(placed.start, written[part].start);
            EXPECT_EQ(placed.size, written[part].size);
        }
    }
    EXPECT_TRUE(carried_out("erase").empty());
    EXPECT_TRUE(carried_out("place").empty());
}

// Generated directories: either edition, partitions of 1 to 8 blocks in any
// flash order (mostly the kernel lowest and the FIS directory highest, so
// that most plans can be accepted), gaps, an unplanned entry in a gap, data
// lengths of 0, the directory's own order shuffled, and packages with any
// subset of the images, grown, shrunk or empty. KEST_PLAN_RUNS sets the
// number of directories (kest-sandbox --env KEST_PLAN_RUNS=100000 for a long
// run) and KEST_PLAN_SEED the first one.
TEST_F(FlashPlanPropertyTest, EveryAcceptedPlanStaysInsideTheFlashAndLeavesTheRestAlone) {
    int runs = 1500;
    if (const char *text = std::getenv("KEST_PLAN_RUNS")) runs = std::max(1, std::atoi(text));
    unsigned seed = 29;
    if (const char *text = std::getenv("KEST_PLAN_SEED")) seed = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto between = [&](uint32_t low, uint32_t high) { return low + static_cast<uint32_t>(random() % (high - low + 1)); };

    int accepted = 0, resized = 0;
    for (int run = 0; run < runs; ++run) {
        UPDTSelectEdition(chance(30) ? 1 : 0);
        std::vector<Entry> entries;
        for (int record = 0; record < giPartitionCount; ++record) {
            const char *part = gPatchTable[record].part;
            uint32_t blocks = UPDTIsFixedPartition(part) ? between(1, 2) : between(1, 8);
            entries.push_back({part, 0, blocks * kBlock, 0});
        }
        // Flash order.
        std::vector<size_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        if (chance(85)) {
            auto at = [&](const char *name) {
                return std::find_if(order.begin(), order.end(), [&](size_t i) { return entries[i].name == name; });
            };
            std::rotate(order.begin(), at("zImage"), at("zImage") + 1);
            std::rotate(at("FIS Directory"), at("FIS Directory") + 1, order.end());
        }
        uint32_t total = 0;
        for (const Entry &e : entries) total += e.size + 2 * kBlock;
        uint64_t next = chance(20) ? 0x100000000 - total - kBlock * between(0, 2)
                                   : uint64_t{between(0, 0xff00)} * kBlock;
        bool extra = false;
        std::vector<Entry> gaps;
        for (size_t i : order) {
            if (chance(20)) {
                uint32_t gap = between(1, 2) * kBlock;
                if (!extra && chance(50)) {
                    gaps.push_back({"extra", static_cast<uint32_t>(next), gap, 0});
                    extra = true;
                }
                next += gap;
            }
            entries[i].base = static_cast<uint32_t>(next);
            next += entries[i].size;
        }
        for (Entry &e : entries) {
            e.datalen = chance(25) ? 0 : between(1, e.size);
            if (e.name == "FIS Directory") e.datalen = static_cast<uint32_t>(entries.size() + 1) * 256;
        }
        entries.insert(entries.end(), gaps.begin(), gaps.end());
        std::shuffle(entries.begin(), entries.end(), random);

        std::vector<Image> images;
        for (int record = 0; record < giPartitionCount; ++record) {
            const UPDTPATCHINFO &patch = gPatchTable[record];
            if (strcmp(patch.part, "FIS Directory") == 0) continue;
            bool boot = strcmp(patch.part, "RedBoot") == 0;
            if (!chance(boot ? 15 : UPDTIsFixedPartition(patch.part) ? 30 : 75)) continue;
            uint32_t room = 0;
            for (const Entry &e : entries)
                if (e.name == patch.part) room = e.size;
            // Movable ones often grown by up to three blocks, or shrunk to
            // leave blocks to spare.
            uint32_t size = between(1, room);
            if (!UPDTIsFixedPartition(patch.part) && chance(40)) size = room + between(1, 3 * kBlock);
            else if (chance(50)) size = between(1, std::max(1u, room / 2));
            if (chance(5)) size = 0;
            images.push_back({patch.file, size});
        }

        SCOPED_TRACE("run " + std::to_string(run) + ", edition " + std::to_string(gblLumo) + "\n" +
                     describe(entries, images));
        std::optional<std::vector<UPDTPATCHINFO>> table = plan(entries, images);
        if (!table) continue;
        ++accepted;
        if (UPDTNeedResize(gPatchTable, giPartitionCount)) ++resized;
        expect_sound_plan(*table, entries, images);
        // The plan asks the flash its erase block size and nothing else. The
        // request log is emptied after each directory: every request reads it
        // whole, so a long run would slow down with every directory.
        EXPECT_TRUE(carried_out("erase").empty());
        EXPECT_TRUE(carried_out("place").empty());
        kest::testing::write_file(kest::sim::flash_state_path("/", "requests.log"), "");
        if (::testing::Test::HasFailure()) break;
    }
    // Not a vacuous pass: many plans accepted, many of them resized.
    EXPECT_GT(accepted, runs / 5);
    EXPECT_GT(resized, runs / 50);
    std::printf("%d directories from seed %u, %d plans accepted, %d of them resized\n", runs, seed, accepted,
                resized);
}

}  // namespace
