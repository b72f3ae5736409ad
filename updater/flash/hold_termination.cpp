#include "updater/flash/hold_termination.hpp"

#include <signal.h>
#include <syslog.h>

#include <cstring>
#include <ctime>

#include "sdk/support/log.hpp"

namespace {

static_assert(sizeof(sigset_t) <= 128, "room for a signal mask");

int gRequest;

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

UPDTHoldTermination::UPDTHoldTermination() {
    sigset_t set = termination_signals(), saved;
    held_ = sigprocmask(SIG_BLOCK, &set, &saved) == 0;
    std::memcpy(saved_, &saved, sizeof saved);
}

UPDTHoldTermination::~UPDTHoldTermination() {
    if (!held_) return;
    // Requests not yet taken up are taken now, so that putting the mask back
    // cannot end the process in the middle of the caller's clean-up.
    UPDTTerminationRequested(__func__);
    sigset_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

int UPDTTerminationRequested(const char *function) {
    sigset_t set = termination_signals();
    const timespec now{0, 0};
    for (int signal; (signal = sigtimedwait(&set, nullptr, &now)) > 0;) {
        if (gRequest) continue;
        gRequest = signal;
        kest_syslog(LOG_ERR, "%s(%d): interrupted by signal %d (%s), the update stops", function,
                    __LINE__, signal, strsignal(signal));
    }
    return gRequest;
}
