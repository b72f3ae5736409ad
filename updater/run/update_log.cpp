// The update log: one time-stamped line per update event, kept small.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <kest/error.h>

#include "sdk/support/raii.hpp"
#include "updater/run/report.hpp"

namespace {

// Bytes above which a run starts the log afresh (decimal, not 10 KiB).
constexpr off_t kLogLimit = 10000;

}  // namespace

void UPDTWriteLog(const char *text) {
    if (!text) return;

    char stamp[64] = "";
    time_t now = std::time(nullptr);
    struct tm local;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &local))
        if (std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local) == 0) stamp[0] = '\0';

    size_t size = std::strlen(stamp) + 1 + std::strlen(text) + 1;
    kest::UniqueMalloc<char> line{static_cast<char *>(std::malloc(size))};
    if (!line) return;
    std::snprintf(line.get(), size, "%s\t%s", stamp, text);
    KLIBErrorLogSet(kUPDTLogFile, line.get());
}

void UPDTInitLog(void) {
    struct stat status;
    if (stat(kUPDTLogFile, &status) == 0 && status.st_size > kLogLimit) KLIBErrorLogClear(kUPDTLogFile);
}
