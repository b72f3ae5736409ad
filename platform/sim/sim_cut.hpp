// A run cut short at a chosen point, as a power loss (SIGKILL) or a
// termination request (SIGINT, SIGTERM) would cut it: "sim/kernel/cut"
// holds one rule a line,
//   <signal number> record <stage>:<percent>
//       right after the caller wrote that status record
//   <signal number> request <N>
//       before the request that would be line N of the request logs
//       (sim/flash/requests.log and sim/msys/requests.log together)
// The simulated kernel sends the signal to its caller itself, so the cut
// falls exactly there however fast or slow the machine runs; a watcher
// that polls would let the caller run on for a while.
#pragma once

#include <string>

namespace kest::sim {

// "sim/kernel/cut" under `root`.
std::string cut_path(const std::string &root);

// The lines of both request logs under `root`, as the rules count them.
long long request_lines(const std::string &root);

// Called by the simulated kernel: after a status record was written, and
// before a flash or chip request is carried out.
void cut_after_record(const std::string &record);
void cut_before_request();

}  // namespace kest::sim
