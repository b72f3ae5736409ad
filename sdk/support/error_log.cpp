// Plain text logs: append one line, or empty the file.
#include <unistd.h>

#include <cstdio>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" {

// Appends the text and a newline, then flushes, fsyncs and closes, checking each step; a failure
// in any of them returns -1 with ERR_KLIB_WRITE. fopen creates the file when it is missing.
int KLIBErrorLogSet(const char *path, const char *text) {
    if (!path || !text) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile log{std::fopen(path, "a")};
    if (!log) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    if (std::fputs(text, log.get()) < 0 || std::fputc('\n', log.get()) == EOF ||
        std::fflush(log.get()) != 0 || fsync(fileno(log.get())) != 0 || log.close() != 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 0;
}

// Truncates the file through fopen's "w" mode. Every failure is ignored, and a null path does
// nothing.
void KLIBErrorLogClear(const char *path) {
    if (!path) return;
    kest::UniqueFile log{std::fopen(path, "w")};
    if (!log) return;
    std::fflush(log.get());
    fsync(fileno(log.get()));
}

}  // extern "C"
