// The flash stage against dd and cmp: the write and read-back of one image,
// and a whole simulated update (analysis, backup of every partition, write
// and verify of three images, migration) against the same backup, writes
// and compares done by dd and cmp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "updater/flash/copy_file.hpp"
#include "updater/flash/flash_progress.hpp"

namespace kest::bench {
namespace {

namespace ks = kest::kestsim;
namespace fs = std::filesystem;

constexpr uint32_t kMiB = 1024 * 1024;

// The sandbox shows its own dd wrapper at /usr/bin/dd; the plain program
// is the fair reference.
std::string dd_program() { return fs::exists("/.kest-sandbox/dd") ? "/.kest-sandbox/dd" : "/usr/bin/dd"; }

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

// How the whole update's package comes: as every package came before
// manifests (nothing to check), or with a manifest signed by a key the
// appliance trusts (each file hashed and the signature checked first).
enum class Package { plain, signed_manifest };

// A signing key pair made once per suite run (in the sandbox's /tmp).
const ks::KeyPairFiles &signing_key() {
    static const ks::KeyPairFiles files = [] {
        const std::string dir = "/tmp/kest-bench-keys";
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directories(dir, ignored);
        ks::KeyPairFiles made;
        std::vector<std::string> problems = ks::make_key_pair(dir, "bench", made);
        if (!problems.empty()) fail("cannot make a signing key: " + problems.front());
        return made;
    }();
    return files;
}

void lay_out_update(Package kind) {
    // The root is the sandbox's own: empty what an earlier update left.
    std::error_code ignored;
    for (const char *dir : {"/etc", "/etc.defaults", "/var/log", "/sim", "/volume1"}) {
        for (const auto &entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
    }
    for (const char *file : {"/tmp/update.progress", "/tmp/update.message"}) fs::remove(file, ignored);
    fs::create_directories("/sim/kernel", ignored);
    ks::ApplianceSpec appliance;
    appliance.flash = big_flash();
    ks::PackageSpec package;
    package.images = kImages;
    package.manifest = kind == Package::signed_manifest;
    if (kind == Package::signed_manifest) {
        std::string error;
        std::optional<ks::ContentEdit> trust = ks::trusted_key_edit(signing_key().public_key, error);
        if (!trust) fail("cannot trust the signing key: " + error);
        appliance.edits.push_back(*trust);
        package.sign_key = signing_key().private_key;
    }
    std::vector<std::string> problems = ks::create_appliance("/", appliance);
    if (problems.empty()) problems = ks::create_package("/", package);
    if (!problems.empty()) fail("cannot lay out the appliance: " + problems.front());
    fs::copy_file(KEST_UPDATER_SIM, std::string(ks::kDefaultPackageDir) + "/updater",
                  fs::copy_options::overwrite_existing, ignored);
    if (ignored) fail("cannot install the updater");
}

// The floor of the flash stage: every partition copied to the backup
// folder, every image written over its partition and compared. Nothing
// else: what the updater does beyond it (reading each copy back, hashing
// it, the journal, the configuration pass) is what the figure measures.
void dd_update() {
    const std::string package = ks::kDefaultPackageDir;
    const std::string backup = package + "/b@ckup";
    fs::create_directories(backup);
    for (int device = 0; device < 8; ++device) {
        const std::string partition = "/dev/mtd" + std::to_string(device);
        const std::string copy = backup + "/mtd" + std::to_string(device);
        run({dd_program(), "if=" + partition, "of=" + copy, "bs=16k", "status=none"});
    }
    const int devices[] = {1, 2, 3};
    for (size_t i = 0; i < kImages.size(); ++i) {
        dd_and_cmp(package + "/" + kImages[i].file, "/dev/mtd" + std::to_string(devices[i]), kImages[i].size);
    }
    fs::remove_all(backup);
}

// kestsim's appliance root for the whole-run figures: inside the suite's
// sandbox, where kestsim starts its own sandbox on it as a person's run does.
constexpr const char *kKestsimRoot = "/tmp/kest-bench-kestsim";

void lay_out_kestsim_root(const ks::PackageSpec &package) {
    std::error_code ignored;
    fs::remove_all(kKestsimRoot, ignored);
    run({"/bin/bash", std::string(KEST_SOURCE_DIR) + "/tools/kest-sandbox", "--init", kKestsimRoot});
    ks::ApplianceSpec appliance;
    appliance.flash = big_flash();
    std::vector<std::string> problems = ks::create_appliance(kKestsimRoot, appliance);
    if (problems.empty()) problems = ks::create_package(kKestsimRoot, package);
    if (!problems.empty()) fail("cannot lay out the kestsim appliance: " + problems.front());
}

// `kestsim run` on the root as a person starts it (its report goes to
// /dev/null); returns its exit status and keeps its peak memory. GNU time
// starts it and reports it: the suite's own spawn shares the suite's memory
// until the exec, which the kernel would count as the program's peak.
int kestsim_run(long &peak_kib) {
    const std::string peak_file = std::string(kKestsimRoot) + ".peak";
    int status = spawn({"/usr/bin/time", "-q", "-f", "%M", "-o", peak_file, KEST_KESTSIM, "run", kKestsimRoot},
                       {nullptr, "/dev/null"});
    FILE *peak = std::fopen(peak_file.c_str(), "r");
    long kib = 0;
    if (!peak || std::fscanf(peak, "%ld", &kib) != 1) fail("cannot read the peak memory of kestsim run");
    std::fclose(peak);
    peak_kib = std::max(peak_kib, kib);
    return status;
}

void note_peak(const std::string &figure, long run_peak_kib) {
    static std::map<std::string, long> peaks;  // the highest over the repetitions
    long &peak_kib = peaks[figure];
    peak_kib = std::max(peak_kib, run_peak_kib);
    char text[160];
    std::snprintf(text, sizeof text, "%s: peak memory %.1f MiB (limit 64 MiB)%s", figure.c_str(), peak_kib / 1024.0,
                  peak_kib >= 64 * 1024 ? " OVER" : "");
    note(figure, text);
}

}  // namespace
}  // namespace kest::bench

KEST_BENCH_REGISTER(flash) {
    using namespace kest::bench;
    register_write_verify(16);
    register_write_verify(64);

    reference("ref/dd_cmp/update/3_40_24MiB", [](benchmark::State &state) {
        lay_out_update(Package::plain);
        for (auto _ : state) dd_update();
    });
    for (Package kind : {Package::plain, Package::signed_manifest}) {
        const char *name = kind == Package::plain ? "update/700_to_800/3_40_24MiB"
                                                  : "update/700_to_800_signed/3_40_24MiB";
        figure({name, "ref/dd_cmp/update/3_40_24MiB",
                [kind](benchmark::State &state) {
                    for (auto _ : state) {
                        state.PauseTiming();
                        lay_out_update(kind);
                        state.ResumeTiming();
                        run({std::string(kest::kestsim::kDefaultPackageDir) + "/updater"});
                    }
                },
                1.3});
    }

    // The whole kestsim run as a person feels it: the snapshot of the flash,
    // the sandbox, the updater, and the report on every partition.
    figure({"kestsim/run/700_to_800/3_40_24MiB", "ref/dd_cmp/update/3_40_24MiB",
            [](benchmark::State &state) {
                long peak_kib = 0;
                for (auto _ : state) {
                    state.PauseTiming();
                    lay_out_kestsim_root({});
                    state.ResumeTiming();
                    if (kestsim_run(peak_kib) != 0) fail("kestsim run of the update failed");
                }
                note_peak("kestsim/run/700_to_800/3_40_24MiB", peak_kib);
            },
            1.5});

    // A package the updater refuses at once (another model's): the report
    // must come within a second.
    reference("ref/one_second", [](benchmark::State &state) {
        for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    figure({"kestsim/run_refused/3_40_24MiB", "ref/one_second",
            [](benchmark::State &state) {
                ks::PackageSpec package;
                package.version.unique = "kestrel_other_model";
                lay_out_kestsim_root(package);
                long peak_kib = 0;
                for (auto _ : state) {
                    int status = kestsim_run(peak_kib);
                    if (status == 0 || status >= 125) fail("kestsim run of a refused package did not report it");
                }
                note_peak("kestsim/run_refused/3_40_24MiB", peak_kib);
            },
            1.0});
}
