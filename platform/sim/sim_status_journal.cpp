// The simulated kernel's journal of status records: every record the
// updater wrote, in order, where the status file itself keeps only the last.
#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "platform/sim/sim_cut.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::platform {

void status_written(const char *path, const char *text) {
    if (!path || !text || path[0] != '/') return;
    const std::string journal = sim::status_journal_path(path);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path(), ignored);
    sim::append_state(journal, text);
    sim::cut_after_record(text);
}

}  // namespace kest::platform
