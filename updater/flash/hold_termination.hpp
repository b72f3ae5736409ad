// Termination requests (SIGINT, SIGTERM, SIGHUP) held back while the flash
// is being changed: a partition half erased or half written is worse than a
// late stop. A held request is taken up at the next partition boundary,
// where the write stops as a failure and the run rolls back.
#pragma once

// Blocks the three signals while it lives (child processes, such as dd,
// inherit the block and finish their work too) and puts the caller's mask
// back at its end. A request taken up meanwhile is never delivered again.
class UPDTHoldTermination {
public:
    UPDTHoldTermination();
    ~UPDTHoldTermination();
    UPDTHoldTermination(const UPDTHoldTermination &) = delete;
    UPDTHoldTermination &operator=(const UPDTHoldTermination &) = delete;

private:
    bool held_ = false;
    unsigned char saved_[128];  // the caller's signal mask (a sigset_t)
};

// Takes up a held termination request, if one arrived, and logs it once as
// the reason the run stops. Returns the signal number of the first request
// of the run (remembered once seen), or 0 when none came.
int UPDTTerminationRequested(const char *function);
