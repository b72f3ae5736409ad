// Simulated md RAID devices.
//
// State of /dev/mdN: /sim/md/mdN, "key value..." lines (see sim_fields.hpp):
//   level         md's level number: -1 linear, 0, 1, 5, 6 (default 1)
//   raid_disks    member slots of the array (default 2)
//   array_kib     the array's size in KiB (default 0)
//   device_bytes  the block device's size in bytes (default array_kib * 1024)
//   sync          three words: rebuilding (0 or 1), current, total (default 0 0 0)
// Any of "array_info", "size", "sync" may instead read "errno N" to make
// GET_ARRAY_INFO, BLKGETSIZE64 or the sync-status request fail with errno N.
// No state file: the node exists but the array is not running (ENODEV).
//
// Members live where the kernel shows them, under
// /sim/sys/block/mdN/md/dev-<name>/, with the one-line files "state"
// ("in_sync", "faulty", "spare", ...) and "slot" (a number or "none").
// platform/sim/sim_devices_setup.hpp writes all of these in one call.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sim/sim_devices.hpp"
#include "platform/sim/sim_fields.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/raid/raid_requests.hpp"

namespace kest::sim {

namespace {

// Fills the member counts of the array information from the member states.
void count_members(const std::string &name, mdu_array_info_t &array) {
    std::error_code ignored;
    std::string dir = std::string(kStateDir) + "/sys/block/" + name + "/md";
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().rfind("dev-", 0) != 0) continue;
        auto words = state_words((entry.path() / "state").string());
        std::string state = words.empty() ? "" : words[0];
        ++array.nr_disks;
        if (state.find("faulty") != std::string::npos) {
            ++array.failed_disks;
        } else if (state.find("spare") != std::string::npos) {
            ++array.spare_disks;
            ++array.working_disks;
        } else {
            ++array.active_disks;
            ++array.working_disks;
        }
    }
}

}  // namespace

int md_request(const std::string &device, int, unsigned long request, void *argument) {
    std::string name = std::filesystem::path(device).filename().string();
    auto fields = read_fields(std::string(kStateDir) + "/md/" + name);
    if (!fields) return fail(ENODEV);
    if (!argument) return fail(EFAULT);

    if (request == raid::kGetArrayInfo) {
        if (int error = field_errno(*fields, "array_info")) return fail(error);
        mdu_array_info_t array{};
        array.level = static_cast<int>(field_number(*fields, "level", 1));
        array.size = static_cast<int>(field_number(*fields, "array_kib", 0));
        array.raid_disks = static_cast<int>(field_number(*fields, "raid_disks", 2));
        array.md_minor = std::atoi(name.c_str() + std::strlen("md"));
        count_members(name, array);
        std::memcpy(argument, &array, sizeof array);
        return 0;
    }
    if (request == raid::kGetSize64) {
        if (int error = field_errno(*fields, "size")) return fail(error);
        auto kib = static_cast<uint64_t>(field_number(*fields, "array_kib", 0));
        auto bytes = static_cast<uint64_t>(field_number(*fields, "device_bytes", static_cast<long long>(kib * 1024)));
        std::memcpy(argument, &bytes, sizeof bytes);
        return 0;
    }
    if (request == raid::kGetSyncStatus) {
        if (int error = field_errno(*fields, "sync")) return fail(error);
        raid::SyncWords words{};
        auto found = fields->find("sync");
        for (size_t i = 0; found != fields->end() && i < 3 && i < found->second.size(); ++i)
            words[i] = static_cast<uint32_t>(std::strtoul(found->second[i].c_str(), nullptr, 10));
        std::memcpy(argument, words, sizeof words);
        return 0;
    }
    return fail(ENOTTY);
}

}  // namespace kest::sim
