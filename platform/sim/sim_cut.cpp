// Cutting a run short where a rule of sim/kernel/cut says (sim_cut.hpp).
#include "platform/sim/sim_cut.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sim/sim_flash.hpp"
#include "platform/sim/sim_msys.hpp"
#include "platform/sim/sim_state.hpp"

namespace kest::sim {

namespace {

const std::string kRoot;  // the kernel sees the appliance root as "/"

long long lines_of(const std::string &path) {
    std::string text = read_state(path).value_or("");
    return static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
}

// Sends the signal of the first rule of `kind` that `matches` its argument.
template <typename Matches>
void cut_where(const std::string &kind, Matches matches) {
    for (const auto &rule : state_rules(cut_path(kRoot))) {
        if (rule.size() != 3 || rule[1] != kind || !matches(rule[2])) continue;
        // The signal reaches this process before the call goes on: SIGKILL
        // ends it here, a held termination request waits its turn.
        ::kill(::getpid(), std::atoi(rule[0].c_str()));
        return;
    }
}

}  // namespace

std::string cut_path(const std::string &root) { return root_prefix(root) + std::string(kStateDir) + "/kernel/cut"; }

long long request_lines(const std::string &root) {
    return lines_of(flash_state_path(root, "requests.log")) + lines_of(msys_state_path(root, "requests.log"));
}

void cut_after_record(const std::string &record) {
    // A record is "P:70:" and its padding.
    const std::string text = record.substr(0, record.find(':', 2));
    cut_where("record", [&](const std::string &wanted) { return wanted == text; });
}

void cut_before_request() {
    const long long next = request_lines(kRoot) + 1;
    cut_where("request", [&](const std::string &wanted) { return std::atoll(wanted.c_str()) == next; });
}

}  // namespace kest::sim
