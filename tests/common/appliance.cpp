#include "common/appliance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/support/log.hpp"

namespace fs = std::filesystem;

namespace kest::testing {

namespace {

const char *const kRootDirs[] = {"/etc", "/etc.defaults", "/tmp", "/var", "/usr/kest", "/volume1", "/tmpRoot", "/sim"};
const char *const kDevices[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3", "/dev/mtd4", "/dev/mtd5",
                                "/dev/mtd6", "/dev/mtd7", "/dev/md0",  "/dev/hda",  "/dev/console"};

}  // namespace

bool in_sandbox() { return ::access("/.kest-sandbox", F_OK) == 0 && std::getenv("KEST_SANDBOX_ROOT") != nullptr; }

void reset_appliance_root() {
    if (!in_sandbox()) {
        // Never clear a real system's directories.
        std::fprintf(stderr, "refusing to reset the appliance root outside the sandbox\n");
        std::abort();
    }
    for (const char *dir : kRootDirs) {
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(dir, ignored)) fs::remove_all(entry.path(), ignored);
    }
    for (const char *device : kDevices) ::truncate(device, 0);
    // The runner lays out the skeleton; ask it again rather than repeat it here.
    std::string command = std::string("\"") + std::getenv("KEST_SANDBOX_TOOL") + "\" --init /";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot lay out the appliance root\n");
        std::abort();
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

void ApplianceTest::SetUp() {
    // The first test of a program run on a root the runner has just laid out
    // finds it clean already.
    static bool root_untouched = std::getenv("KEST_SANDBOX_FRESH") != nullptr;
    if (!root_untouched) reset_appliance_root();
    root_untouched = false;
    fs::create_directories(own_dir());
    kest::log::clear_captured();
}

}  // namespace kest::testing
