// The flash stage against dd and cmp: the write and read-back of one image,
// and a whole simulated update (analysis, backup of every partition, write
// and verify of three images, migration) against the same backup, writes
// and compares done by dd and cmp.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "updater/flash/copy_file.hpp"
#include "updater/flash/flash_progress.hpp"

extern char **environ;

namespace kest::bench {
namespace {

namespace ks = kest::kestsim;
namespace fs = std::filesystem;

constexpr uint32_t kMiB = 1024 * 1024;

// The sandbox shows its own dd wrapper at /usr/bin/dd; the plain program
// is the fair reference.
std::string dd_program() { return fs::exists("/.kest-sandbox/dd") ? "/.kest-sandbox/dd" : "/usr/bin/dd"; }

// Runs a program and waits for it; stops the run when it fails.
void run(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    std::vector<std::string> copies = words;
    for (std::string &word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + words[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("cannot wait for " + words[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(words[0] + " failed");
}

void dd_and_cmp(const std::string &image, const std::string &device, uint32_t length) {
    run({dd_program(), "if=" + image, "of=" + device, "bs=16k", "conv=notrunc", "status=none"});
    run({"/usr/bin/cmp", "-n", std::to_string(length), image, device});
}

// An image of `length` bytes that no two chunks share, and a device file of
// the same length to write it to.
void lay_out_image(const std::string &image, const std::string &device, uint32_t length) {
    std::string bytes(length, '\0');
    uint32_t state = 2463534242u;
    for (char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    write_file(image, bytes);
    write_file(device, std::string(length, '\xff'));
}

void register_write_verify(uint32_t mib) {
    const std::string size = std::to_string(mib) + "MiB";
    const uint32_t length = mib * kMiB;
    const std::string image = "/volume1/image.bin";
    const std::string device = "/dev/mtd5";

    reference("ref/dd_cmp/" + size, [=](benchmark::State &state) {
        lay_out_image(image, device, length);
        for (auto _ : state) dd_and_cmp(image, device, length);
    });
    figure({"flash/write_verify/" + size, "ref/dd_cmp/" + size,
            [=](benchmark::State &state) {
                lay_out_image(image, device, length);
                for (auto _ : state) {
                    // As the flash stage runs them: progress from 60 to 100 in
                    // the progress file as the bytes pass.
                    gcbProgressTotal = 2 * int64_t{length};
                    gcbProgressDone = 0;
                    if (UPDTCopyFile(image.c_str(), device.c_str(), length, 16384) != 0 ||
                        UPDTVerifyFile(image.c_str(), device.c_str(), length, 8192) != 0) {
                        fail("the write or its verify failed");
                    }
                }
            },
            1.1});
}

// A standard appliance with room for a 3, 40 and 24 MiB image, at build 700,
// and a package of build 800 holding those images.
const std::vector<ks::PackageImage> kImages = {
    {"zImage", 3 * kMiB}, {"rd.bin", 40 * kMiB}, {"AllLib.tgz", 24 * kMiB}};
constexpr uint32_t kBlock = 0x20000;

sim::FlashLayout big_flash() {
    sim::FlashLayout layout;
    layout.size = 96 * kMiB;
    layout.base = static_cast<uint32_t>(0x100000000ull - layout.size);
    layout.erase_size = kBlock;
    layout.partitions = {
        {"zImage", 1, 4 * kMiB, 2 * kMiB, true, {}},
        {"rd.gz", 2, 48 * kMiB, 30 * kMiB, true, {}},
        {"AllLib.tgz", 3, 32 * kMiB, 20 * kMiB, true, {}},
        {"vendor", 4, kBlock, 0x2000, true, {}},
        {"kestcfg", 5, kBlock, 0x8000, true, {}},
        {"RedBoot Config", 6, kBlock, 0x1000, true, {}},
        {"RedBoot", 0, 2 * kBlock, 0x3a448, true, {}},
        {"FIS Directory", 7, kBlock, 8 * 256, true, {}},
    };
    return sim::placed(layout);
}

void lay_out_update() {
    // The root is the sandbox's own: empty what an earlier update left.
    std::error_code ignored;
    for (const char *dir : {"/etc", "/etc.defaults", "/var/log", "/sim", "/volume1"}) {
        for (const auto &entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
    }
    for (const char *file : {"/tmp/update.progress", "/tmp/update.message"}) fs::remove(file, ignored);
    fs::create_directories("/sim/kernel", ignored);
    ks::ApplianceSpec appliance;
    appliance.flash = big_flash();
    std::vector<std::string> problems = ks::create_appliance("/", appliance);
    ks::PackageSpec package;
    package.images = kImages;
    if (problems.empty()) problems = ks::create_package("/", package);
    if (!problems.empty()) fail("cannot lay out the appliance: " + problems.front());
    fs::copy_file(KEST_UPDATER_SIM, std::string(ks::kDefaultPackageDir) + "/updater",
                  fs::copy_options::overwrite_existing, ignored);
    if (ignored) fail("cannot install the updater");
}

// The floor of the flash stage: every partition copied to the backup
// folder and the copy compared with it (the updater reads every copy back
// before the flash may change: the way back must not rest on a copy nobody
// has read), every image written over its partition and compared.
void dd_update() {
    const std::string package = ks::kDefaultPackageDir;
    const std::string backup = package + "/b@ckup";
    fs::create_directories(backup);
    for (int device = 0; device < 8; ++device) {
        const std::string partition = "/dev/mtd" + std::to_string(device);
        const std::string copy = backup + "/mtd" + std::to_string(device);
        run({dd_program(), "if=" + partition, "of=" + copy, "bs=16k", "status=none"});
        run({"/usr/bin/cmp", copy, partition});
    }
    const int devices[] = {1, 2, 3};
    for (size_t i = 0; i < kImages.size(); ++i) {
        dd_and_cmp(package + "/" + kImages[i].file, "/dev/mtd" + std::to_string(devices[i]), kImages[i].size);
    }
    fs::remove_all(backup);
}

}  // namespace
}  // namespace kest::bench

KEST_BENCH_REGISTER(flash) {
    using namespace kest::bench;
    register_write_verify(16);
    register_write_verify(64);

    reference("ref/dd_cmp/update/3_40_24MiB", [](benchmark::State &state) {
        lay_out_update();
        for (auto _ : state) dd_update();
    });
    figure({"update/700_to_800/3_40_24MiB", "ref/dd_cmp/update/3_40_24MiB",
            [](benchmark::State &state) {
                for (auto _ : state) {
                    state.PauseTiming();
                    lay_out_update();
                    state.ResumeTiming();
                    run({std::string(kest::kestsim::kDefaultPackageDir) + "/updater"});
                }
            },
            1.5});
}
