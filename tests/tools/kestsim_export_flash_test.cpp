// kestsim inspect --export-flash: the simulated flash as one image of the
// chip, each partition at its offset, as a kernel or a flash programmer
// reads a real one.
#include <kest/mtd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/appliance.hpp"
#include "platform/sim/sim_flash.hpp"
#include "sdk/support/byte_order.hpp"
#include "tools/kestsim_command.hpp"

namespace kest::testing {
namespace {

class KestsimExportFlashTest : public ApplianceTest {
protected:
    const std::string root = "/tmp/appliance";
    const std::string image_path = "/tmp/flash.img";

    // Every partition of the root lies in the image at its offset, and the
    // FIS directory in the image lists it there; elsewhere the image reads
    // 0xFF. Returns the image.
    std::string expect_image_of_the_flash() {
        Output exported = kestsim({"inspect", root, "--export-flash", image_path});
        EXPECT_EQ(0, exported.status) << exported.text;
        const std::string image = read_file(image_path);
        auto geometry = sim::read_geometry(root);
        EXPECT_TRUE(geometry.has_value());
        if (!geometry) return image;
        EXPECT_EQ(geometry->size, image.size());
        std::string covered(image.size(), '\0');
        std::string directory;
        for (const sim::DeviceState &device : sim::read_devices(root)) {
            const size_t at = device.offset - geometry->base;
            EXPECT_TRUE(image.compare(at, device.size, read_file(sim::device_file(root, device.device))) == 0)
                << device.name;
            covered.replace(at, device.size, std::string(device.size, '\1'));
            if (device.device == geometry->fis_device) directory = image.substr(at, device.size);
        }
        for (size_t at = 0; at < image.size(); ++at)
            if (!covered[at] && image[at] != '\xFF') {
                ADD_FAILURE() << "byte at 0x" << std::hex << at << " lies in no partition and is not 0xFF";
                break;
            }
        // The directory in the image names each partition where the image holds it.
        for (const sim::DeviceState &device : sim::read_devices(root)) {
            bool listed = false;
            for (size_t entry = 0; entry + KESTMTD_FIS_ENTRY_SIZE <= directory.size() &&
                                   directory[entry] != static_cast<char>(KESTMTD_FIS_EMPTY_SLOT);
                 entry += KESTMTD_FIS_ENTRY_SIZE) {
                const auto *bytes = reinterpret_cast<const unsigned char *>(directory.data() + entry);
                if (device.name == reinterpret_cast<const char *>(bytes)) {
                    listed = true;
                    EXPECT_EQ(device.offset, kest::load_be32(bytes + KESTMTD_FIS_OFF_FLASH_BASE)) << device.name;
                    EXPECT_EQ(device.size, kest::load_be32(bytes + KESTMTD_FIS_OFF_SIZE)) << device.name;
                }
            }
            EXPECT_TRUE(listed) << device.name;
        }
        return image;
    }
};

TEST_F(KestsimExportFlashTest, PartitionsOutOfFlashOrderLieAtTheirOffsetsAndTheUnusedBlockIsErased) {
    Output created = kestsim({"create", root, "--edition", "lumo"});
    ASSERT_EQ(0, created.status) << created.text;
    const std::string image = expect_image_of_the_flash();
    // The lumo flash leaves the block at 0xffef0000 unused.
    ASSERT_EQ(0x200000u, image.size());
    EXPECT_EQ(std::string(0x10000, '\xFF'), image.substr(0xf0000, 0x10000));
}

TEST_F(KestsimExportFlashTest, FlashAfterAResizeHoldsTheNewImagesWhereTheyNowLie) {
    ASSERT_EQ(0, kestsim({"create", root}).status);
    Output packaged = kestsim({"package", root, "--image", "zImage=720896", "--image", "rd.bin=400000"});
    ASSERT_EQ(0, packaged.status) << packaged.text;
    Output run = kestsim({"run", root});
    ASSERT_EQ(0, run.status) << run.text;
    const std::string image = expect_image_of_the_flash();
    // The kernel grew to eleven blocks; the ramdisk follows it.
    const std::string kernel = read_file(root + "/volume1/upd@te/zImage");
    const std::string ramdisk = read_file(root + "/volume1/upd@te/rd.bin");
    EXPECT_TRUE(image.compare(0, kernel.size(), kernel) == 0);
    EXPECT_TRUE(image.compare(0xb0000, ramdisk.size(), ramdisk) == 0);
}

TEST_F(KestsimExportFlashTest, RefusedWithoutAFisFlashOrAFileToWrite) {
    ASSERT_EQ(0, kestsim({"create", root, "--msys"}).status);
    Output chip = kestsim({"inspect", root, "--export-flash", image_path});
    EXPECT_EQ(1, chip.status) << chip.text;
    EXPECT_TRUE(chip.has("--export-flash: the appliance has no simulated FIS flash")) << chip.text;

    for (const std::string &target : {std::string("/tmp"), std::string("/tmp/no-such-folder/flash.img")}) {
        Output refused = kestsim({"inspect", root, "--export-flash", target});
        EXPECT_EQ(2, refused.status) << refused.text;
        EXPECT_TRUE(refused.has("--export-flash " + target + ": ")) << refused.text;
    }
    EXPECT_FALSE(file_exists(image_path));
}

}  // namespace
}  // namespace kest::testing
