// Edition detection.
#include <cstdio>
#include <cstring>

#include <kest/file.h>

#include "platform/platform.hpp"
#include "sdk/support/raii.hpp"
#include "updater/run/run_state.hpp"

// Returns 1 from the config alone when "unique" starts with "sdkdebug" or ends in "_lumo".
// Otherwise the kernel's hardware version decides, and any unreadable file or short value gives 0.
int KESTIsLumo(void) {
    char unique[100] = "";
    if (KLIBFileGetKeyValue("/etc.defaults/kestinfo.conf", "unique", unique, sizeof unique, 0) <= 0) return 0;
    size_t length = std::strlen(unique);
    if (length < 6) return 0;
    if (std::strncmp(unique, "sdkdebug", 8) == 0) return 1;
    if (std::strcmp(unique + length - 5, "_lumo") == 0) return 1;

    kest::UniqueFile version{
        std::fopen(kest::platform::info_path("/proc/sys/kernel/kest_hw_version").c_str(), "r")};
    if (!version) return 0;
    char line[100] = "";
    if (!std::fgets(line, sizeof line, version.get())) return 0;
    // The kernel ends the line with a newline; the suffix stands before it.
    length = std::strlen(line);
    if (length == 0) return 0;
    line[--length] = '\0';
    // A version line such as "abc-y\n" trims to "abc-y" and matches; a line of a single character
    // gives 0.
    return length >= 2 && std::strcmp(line + length - 2, "-y") == 0 ? 1 : 0;
}
