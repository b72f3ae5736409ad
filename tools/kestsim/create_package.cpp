// Writes an unpacked update package onto the appliance's volume.
#include <sys/stat.h>

#include <filesystem>

#include "platform/sim/sim_state.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

// The default images and how much of their partition they fill.
const char *const kDefaultImages[] = {"zImage", "rd.bin", "AllLib.tgz"};

std::string partition_of(const std::string &file) {
    for (const auto &[image, partition] : image_partitions())
        if (image == file) return partition;
    return {};
}

// The partition's size on the root's flash, or 0 when it has none.
uint32_t partition_size(const std::string &root, const std::string &file) {
    const std::string partition = partition_of(file);
    if (auto chip = sim::read_msys(root)) {
        // A disk-on-chip pairs its devices with the standard table by number.
        const auto &table = image_partitions();
        for (size_t device = 0; device < table.size() && device < chip->units.size(); ++device)
            if (table[device].first == file) return chip->units[device] * chip->unit_size;
        return 0;
    }
    for (const sim::DeviceState &device : sim::read_devices(root))
        if (device.name == partition) return device.size;
    return 0;
}

bool write_image(const fs::path &path, const PackageImage &image, const std::string &buildnumber,
                 std::vector<std::string> &problems) {
    std::error_code error;
    if (!image.from.empty()) {
        fs::copy_file(image.from, path, fs::copy_options::overwrite_existing, error);
        if (error) problems.push_back("cannot copy " + image.from + " to " + path.string() + ": " + error.message());
        return !error;
    }
    if (!sim::write_state(path.string(), image_bytes(image.file, buildnumber, image.size))) {
        problems.push_back("cannot write " + path.string());
        return false;
    }
    return true;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>> &image_partitions() {
    // In the order of the standard edition's table (a disk-on-chip's devices).
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"RedBoot.msys", "RedBoot"}, {"zImage", "zImage"},   {"rd.bin", "rd.gz"},
        {"AllLib.tgz", "AllLib.tgz"}, {"vendor", "vendor"},   {"kestcfg", "kestcfg"},
        {"RedBoot Config", "RedBoot Config"}, {"FIS Directory", "FIS Directory"},
    };
    return table;
}

std::string image_bytes(const std::string &file, const std::string &buildnumber, uint32_t size) {
    return sim::pattern_bytes("package " + buildnumber + " " + file, size);
}

namespace {

// Writes the whole package into `dir` (an appliance path under the root).
std::vector<std::string> fill_package(const std::string &root, const std::string &dir, const PackageSpec &spec) {
    const fs::path path = prefix(root) + dir;
    std::vector<std::string> problems;
    if (!sim::setup_package(prefix(root), dir, spec.version)) problems.push_back("cannot write " + (path / "VERSION").string());

    const std::string build = spec.version.buildnumber.value_or("0");
    std::vector<PackageImage> images;
    if (spec.images) {
        images = *spec.images;
    } else {
        for (const char *file : kDefaultImages)
            if (uint32_t size = partition_size(root, file)) images.push_back({file, size / 4 * 3});
    }
    if (spec.hda1) {
        PackageImage hda1 = *spec.hda1;
        hda1.file = "hda1.tgz";
        images.push_back(hda1);
    }
    for (const PackageImage &image : images) {
        if (image.file.empty() || image.file.find('/') != std::string::npos || image.file == "VERSION" ||
            image.file == "." || image.file == "..") {
            problems.push_back("not an image file name: [" + image.file + "]");
            continue;
        }
        write_image(path / image.file, image, build, problems);
    }
    // The package carries the program the appliance starts from it.
    const std::string updater = spec.updater.value_or((program_directory() / "updater-sim").string());
    std::error_code missing;
    if (!updater.empty() && (spec.updater || fs::exists(updater, missing))) {
        std::error_code error;
        fs::copy_file(updater, path / "updater", fs::copy_options::overwrite_existing, error);
        if (!error) fs::permissions(path / "updater", fs::perms(0755), error);
        if (error) problems.push_back("cannot ship " + updater + " as the package's updater: " + error.message());
    }
    if (!problems.empty() || !spec.manifest) return problems;
    problems = write_manifest(root, dir);
    if (problems.empty() && !spec.sign_key.empty()) problems = sign_manifest(root, dir, spec.sign_key);
    return problems;
}

}  // namespace

std::vector<std::string> create_package(const std::string &root, const PackageSpec &spec) {
    if (std::string problem = package_dir_problem(root, spec.dir); !problem.empty()) return {problem};
    // The package is made beside its place and swapped in only when whole: a
    // refused image or key must leave the previous package as it was.
    const std::string staged = spec.dir + ".kestsim-new";
    const fs::path dir = prefix(root) + spec.dir, staging = prefix(root) + staged, old = dir.string() + ".kestsim-old";
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error) return {"cannot make " + staging.string() + ": " + error.message()};

    std::vector<std::string> problems = fill_package(root, staged, spec);
    if (!problems.empty()) {
        fs::remove_all(staging, error);
        return problems;
    }
    fs::remove_all(old, error);
    if (fs::exists(dir, error)) fs::rename(dir, old, error);
    if (!error) fs::rename(staging, dir, error);
    if (error) return {"cannot put the package in place at " + dir.string() + ": " + error.message()};
    fs::remove_all(old, error);
    return {};
}

}  // namespace kest::kestsim
