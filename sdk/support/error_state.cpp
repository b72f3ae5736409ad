// The process-wide library error state: code, position and call stack.
#include <execinfo.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr int kMaxFrames = 64;

struct ErrorState {
    int code = 0;
    const char *file = nullptr;
    int line = 0;
    void *frames[kMaxFrames] = {};
    int frame_count = 0;
    char **symbols = nullptr;
};

ErrorState state;

void release_symbols() {
    std::free(state.symbols);
    state.symbols = nullptr;
}

// Only the return addresses are taken when an error is set: callers set
// errors on paths as common as a key not found, and naming the frames
// (dladdr and formatting for each) cost far more than the work around it.
// The names are made when someone asks for the stack.
void capture_stack() {
    release_symbols();
    state.frame_count = backtrace(state.frames, kMaxFrames);
}

bool name_frames() {
    if (!state.symbols && state.frame_count > 0) state.symbols = backtrace_symbols(state.frames, state.frame_count);
    return state.symbols != nullptr;
}

}  // namespace

extern "C" {

void KLIBErrSetEx(int code, const char *file, int line) {
    state.code = code;
    state.file = file;
    state.line = line;
    capture_stack();
}

void KLIBErrSet(int code) { KLIBErrSetEx(code, nullptr, 0); }

int KLIBErrGet(void) { return state.code; }

const char *KLIBErrFileGet(void) { return state.file; }

int KLIBErrLineGet(void) { return state.line; }

void KLIBErrBacktracePrint(void) {
    if (!name_frames()) return;
    for (int i = 0; i < state.frame_count; ++i) std::printf("%s\n", state.symbols[i]);
    std::fflush(stdout);
}

void KLIBErrBacktraceLog(void) {
    if (!name_frames()) return;
    if (kest::UniqueFile console{std::fopen("/dev/console", "w")}) {
        for (int i = 0; i < state.frame_count; ++i) std::fprintf(console.get(), "%s\n", state.symbols[i]);
    }
    for (int i = 0; i < state.frame_count; ++i) kest_syslog(LOG_ERR, "%s", state.symbols[i]);
}

void KLIBErrBacktraceFree(void) {
    release_symbols();
    state.frame_count = 0;
}

}  // extern "C"
