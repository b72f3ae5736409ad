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

void capture_stack() {
    release_symbols();
    state.frame_count = backtrace(state.frames, kMaxFrames);
    state.symbols = backtrace_symbols(state.frames, state.frame_count);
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
    if (!state.symbols) return;
    for (int i = 0; i < state.frame_count; ++i) std::printf("%s\n", state.symbols[i]);
    std::fflush(stdout);
}

void KLIBErrBacktraceLog(void) {
    if (!state.symbols) return;
    if (kest::UniqueFile console{std::fopen("/dev/console", "w")}) {
        for (int i = 0; i < state.frame_count; ++i) std::fprintf(console.get(), "%s\n", state.symbols[i]);
    }
    for (int i = 0; i < state.frame_count; ++i) kest_syslog(LOG_ERR, "%s", state.symbols[i]);
}

void KLIBErrBacktraceFree(void) { release_symbols(); }

}  // extern "C"
