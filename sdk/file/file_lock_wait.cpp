#include "sdk/file/file_lock_wait.hpp"

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kest::file_lock {

namespace {

constexpr long kNanosPerSecond = 1000000000L;
// Polling step when waiting in the kernel is not possible.
constexpr long kStepNanos = 50000000L;
// Should the wake-up come just before flock(2) starts to block, the next
// one follows this soon.
constexpr long kRewakeNanos = 10000000L;

timespec now() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at;
}

timespec later(timespec at, long long seconds, long nanos) {
    at.tv_sec += static_cast<time_t>(seconds);
    at.tv_nsec += nanos;
    if (at.tv_nsec >= kNanosPerSecond) {
        at.tv_sec += 1;
        at.tv_nsec -= kNanosPerSecond;
    }
    return at;
}

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A real-time signal that no program of the appliance uses for itself.
int wake_signal() { return SIGRTMAX; }

void on_wake(int) {}

// Interrupts a blocking system call of this thread at the deadline (and
// every few milliseconds after it), for the guard's lifetime. The signal's
// disposition and this thread's mask are the caller's again afterwards.
class WakeUp {
public:
    explicit WakeUp(const Deadline &deadline) {
        struct sigaction action {};
        action.sa_handler = on_wake;  // without SA_RESTART: the call must return
        sigemptyset(&action.sa_mask);
        installed_ = sigaction(wake_signal(), &action, &caller_action_) == 0;
        sigset_t just_wake;
        sigemptyset(&just_wake);
        sigaddset(&just_wake, wake_signal());
        pthread_sigmask(SIG_UNBLOCK, &just_wake, &caller_mask_);
        if (!installed_) return;

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wake_signal();
        event._sigev_un._tid = gettid();
        created_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        if (!created_) return;
        itimerspec when{};
        when.it_value = deadline.at();
        when.it_interval.tv_nsec = kRewakeNanos;
        armed_ = timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
    }
    WakeUp(const WakeUp &) = delete;
    WakeUp &operator=(const WakeUp &) = delete;
    ~WakeUp() {
        if (created_) timer_delete(timer_);
        // A wake-up may still be queued; taken here, it can never reach the
        // caller's own disposition (for a real-time signal: the end of the
        // process).
        sigset_t just_wake;
        sigemptyset(&just_wake);
        sigaddset(&just_wake, wake_signal());
        pthread_sigmask(SIG_BLOCK, &just_wake, nullptr);
        const timespec no_wait{};
        while (sigtimedwait(&just_wake, nullptr, &no_wait) > 0) {
        }
        if (installed_) sigaction(wake_signal(), &caller_action_, nullptr);
        pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    }

    explicit operator bool() const { return armed_; }

private:
    struct sigaction caller_action_ {};
    sigset_t caller_mask_{};
    timer_t timer_{};
    bool installed_ = false;
    bool created_ = false;
    bool armed_ = false;
};

}  // namespace

Deadline::Deadline(int seconds) : at_(later(now(), seconds > 0 ? seconds : 0, 0)) {}

bool Deadline::passed() const { return !before(now(), at_); }

Wait wait_for(Row &row, std::uint32_t operation, const Deadline &deadline) {
    // Close-on-exec, as every lock stream (see the take).
    UniqueFile stream{std::fopen(row.path, "re")};
    if (!stream) return Wait::kCannotWait;
    WakeUp wake_up(deadline);
    if (!wake_up) return Wait::kCannotWait;
    const int blocking = static_cast<int>(operation & ~static_cast<std::uint32_t>(LOCK_NB));
    for (;;) {
        if (flock(fileno(stream.get()), blocking) == 0) break;
        int error = errno;
        if (error != EINTR) return Wait::kCannotWait;
        // Other signals of the caller's interrupt the wait as well.
        if (deadline.passed()) return Wait::kTimedOut;
    }
    row.stream = std::move(stream);
    row.count = 1;
    row.mode = static_cast<int>(operation);
    return Wait::kHeld;
}

void sleep_step(const Deadline &deadline) {
    timespec until = later(now(), 0, kStepNanos);
    if (before(deadline.at(), until)) until = deadline.at();
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace kest::file_lock
