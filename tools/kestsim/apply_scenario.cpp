// The details a scripted scenario gives an appliance being created: extra
// volumes, edits of its files, kernel answers that fail and a damaged FIS
// directory, applied once the appliance is laid out.
#include <strings.h>

#include <cstring>
#include <filesystem>

#include <kest/file.h>
#include <kest/mtd.h>

#include "platform/sim/sim_fields.hpp"
#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_state.hpp"
#include "sdk/support/byte_order.hpp"
#include "tools/kestsim/kestsim_lib.hpp"
#include "tools/kestsim/kestsim_util.hpp"

namespace fs = std::filesystem;

namespace kest::kestsim {

namespace {

// Errors are ignored here; a directory that could not be made shows up as the failure of the write
// that follows.
void make_parent(const std::string &file) {
    std::error_code ignored;
    fs::create_directories(fs::path(file).parent_path(), ignored);
}

// An edit whose path fails appliance_path_problem is recorded and skipped; any other edit acts on
// that path under prefix(root).
void apply_edit(const std::string &root, const ContentEdit &edit, std::vector<std::string> &problems) {
    if (std::string problem = appliance_path_problem(root, edit.path); !problem.empty()) {
        problems.push_back(problem);
        return;
    }
    const std::string file = prefix(root) + edit.path;
    switch (edit.kind) {
    case ContentEdit::Kind::kSetKey:
        make_parent(file);
        // A result of zero or below from KLIBFileSetKeyValue is recorded as a failure.
        if (KLIBFileSetKeyValue(file.c_str(), edit.key.c_str(), edit.value.c_str(), KEST_KEY_VALUE_FORMAT) <= 0)
            problems.push_back("cannot set " + edit.key + " in " + edit.path);
        return;
    case ContentEdit::Kind::kRemoveKey:
        // A key or file that is not there is already as asked.
        if (fs::exists(file) && KLIBFileRemoveKey(file.c_str(), edit.key.c_str()) < 0)
            problems.push_back("cannot remove " + edit.key + " from " + edit.path);
        return;
    case ContentEdit::Kind::kWriteFile:
        make_parent(file);
        if (!sim::write_state(file, edit.value)) problems.push_back("cannot write " + edit.path);
        return;
    }
}

// A `what` without a colon names a kernel answer file under the state directory's kernel folder.
// "device:field" sets one field of a device's state: devices whose names begin with "md" live
// under md, all others under net. E.g. error 5 on "md2:sync" writes "errno 5" into field sync of
// md/md2.
void apply_kernel_error(const std::string &root, const KernelError &failure, std::vector<std::string> &problems) {
    const std::string answer = "errno " + std::to_string(failure.error);
    const std::string sim = prefix(root) + sim::kStateDir;
    size_t colon = failure.what.find(':');
    if (colon == std::string::npos) {
        if (!sim::write_state(sim + "/kernel/" + failure.what, answer + "\n"))
            problems.push_back("cannot write the kernel's answer " + failure.what);
        return;
    }
    const std::string device = failure.what.substr(0, colon);
    const std::string state = sim + (device.rfind("md", 0) == 0 ? "/md/" : "/net/") + device;
    // The device's state file must already exist; a device the appliance was not created with is
    // reported rather than made up.
    if (!sim::read_state(state)) {
        problems.push_back("--kernel-errno " + failure.what + ": the appliance has no " + device);
        return;
    }
    if (!sim::set_field(state, failure.what.substr(colon + 1), answer))
        problems.push_back("cannot write the state of " + device);
}

// The slot of the entry named `name` in the directory's bytes, or npos.
size_t entry_slot(const std::string &bytes, const std::string &name) {
    // Slots are fixed-size; the scan stops at the first slot marked empty, and a trailing partial
    // slot is never read. Names are compared case-insensitively over at most KESTMTD_FIS_NAME_SIZE
    // bytes.
    for (size_t at = 0; at + KESTMTD_FIS_ENTRY_SIZE <= bytes.size(); at += KESTMTD_FIS_ENTRY_SIZE) {
        if (static_cast<unsigned char>(bytes[at]) == KESTMTD_FIS_EMPTY_SLOT) break;
        if (::strncasecmp(bytes.data() + at, name.c_str(), KESTMTD_FIS_NAME_SIZE) == 0) return at;
    }
    return std::string::npos;
}

bool damage_entry(std::string &bytes, const FisDamage &damage) {
    // An empty entry name erases the whole directory: every byte becomes 0xFF and the size is
    // kept.
    if (damage.entry.empty()) {
        bytes.assign(bytes.size(), '\xFF');
        return true;
    }
    size_t at = entry_slot(bytes, damage.entry);
    if (at == std::string::npos) return false;
    if (damage.field == "missing") {
        // The later entries move up; the last slot reads erased.
        bytes.erase(at, KESTMTD_FIS_ENTRY_SIZE);
        bytes.append(KESTMTD_FIS_ENTRY_SIZE, '\xFF');
        return true;
    }
    // "base" and "size" pick those fields; any other field name damages the data length. The value
    // is stored big-endian in 32 bits at the slot plus that offset.
    size_t field = damage.field == "base" ? KESTMTD_FIS_OFF_FLASH_BASE
                   : damage.field == "size" ? KESTMTD_FIS_OFF_SIZE
                                            : KESTMTD_FIS_OFF_DATA_LENGTH;
    store_be32(reinterpret_cast<unsigned char *>(bytes.data() + at + field), damage.value);
    return true;
}

// Damages are applied in order to one copy of the bytes, so each sees the earlier ones; e.g. after
// a "missing" entry, later slots have moved up. Damages that name no entry are recorded, and the
// rest are still written.
void damage_fis(const std::string &root, const std::vector<FisDamage> &damages, std::vector<std::string> &problems) {
    auto geometry = sim::read_geometry(root);
    auto device = geometry ? sim::read_device(root, geometry->fis_device) : std::nullopt;
    if (!device) {
        problems.push_back("the appliance has no FIS directory to damage");
        return;
    }
    const std::string file = sim::device_file(root, device->device);
    std::string bytes = sim::read_state(file).value_or("");
    for (const FisDamage &damage : damages)
        if (!damage_entry(bytes, damage)) problems.push_back("the FIS directory has no entry [" + damage.entry + "]");
    // A locked partition's copy follows, so the audit sees the directory,
    // not a write behind the lock's back.
    const std::string locked = sim::flash_state_path(root, "mtd" + std::to_string(device->device) + ".locked");
    // The locked copy is written only for a locked device, and only after the device file was
    // written.
    if (!sim::write_in_place(file, bytes) || (device->locked && !sim::write_in_place(locked, bytes)))
        problems.push_back("cannot write the FIS directory");
}

}  // namespace

// Steps run in this order (volumes, file edits, kernel answers, FIS damage) and never stop early;
// every failure is appended to `problems` for the caller to report.
void apply_scenario(const std::string &root, const ApplianceSpec &spec, std::vector<std::string> &problems) {
    for (int volume : spec.volumes) {
        std::error_code error;
        fs::create_directories(prefix(root) + "/volume" + std::to_string(volume), error);
        if (error) problems.push_back("cannot create /volume" + std::to_string(volume) + ": " + error.message());
    }
    for (const ContentEdit &edit : spec.edits) apply_edit(root, edit, problems);
    for (const KernelError &failure : spec.kernel_errors) apply_kernel_error(root, failure, problems);
    if (!spec.fis_damage.empty()) damage_fis(root, spec.fis_damage, problems);
}

}  // namespace kest::kestsim
