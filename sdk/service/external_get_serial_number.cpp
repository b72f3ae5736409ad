// The serial numbers the kernel keeps.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include <kest/serial.h>

#include "platform/platform.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" {

// Fills szSerial with the serial chosen by selector, up to its first newline, and returns 0. Once
// cbSize is positive, every failure returns -1 with the buffer left zeroed.
int KESTGetSerialNumber(char *szSerial, int cbSize, int selector) {
    if (!szSerial) {
        kest_syslog(LOG_ERR, "%s (%d) szSerial can't be null", KEST_HERE);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (cbSize <= 0) {
        kest_syslog(LOG_ERR, "%s (%d) cbSize(%d) must be large than 0", KEST_HERE, cbSize);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // This zero fill ends the text with a NUL whenever the file is shorter than the buffer,
    // because fread writes no terminator.
    std::memset(szSerial, 0, static_cast<size_t>(cbSize));
    const char *path;
    switch (selector) {
        case KEST_SERIAL_FACTORY: path = "/proc/sys/kernel/kest_serial"; break;
        case KEST_SERIAL_CUSTOM: path = "/proc/sys/kernel/kest_custom_serial"; break;
        default: KEST_ERR(ERR_KLIB_BAD_PARAMETER); return -1;
    }

    kest::UniqueFile file(std::fopen(kest::platform::info_path(path).c_str(), "r"));
    if (!file) {
        KEST_ERR(ERR_KLIB_OPEN);
        return -1;
    }
    // A single read of at most cbSize bytes; a short read leaves the zero fill after the text.
    size_t length = std::fread(szSerial, 1, static_cast<size_t>(cbSize), file.get());
    if (std::ferror(file.get())) {
        std::memset(szSerial, 0, static_cast<size_t>(cbSize));
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // Only the bytes actually read are searched: "ABC\n" in a 16-byte buffer leaves "ABC".
    char *newline = static_cast<char *>(std::memchr(szSerial, '\n', length));
    if (newline) {
        *newline = '\0';
    } else if (length == static_cast<size_t>(cbSize)) {
        // The text fills the buffer with no room for its end: callers would
        // read past the buffer, so this is a buffer too small, not a serial.
        std::memset(szSerial, 0, static_cast<size_t>(cbSize));
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

// These two shorthands fix the selector.
int KESTGetSerial(char *szSerial, int cbSize) { return KESTGetSerialNumber(szSerial, cbSize, KEST_SERIAL_FACTORY); }

int KESTGetCustomSerial(char *szSerial, int cbSize) {
    return KESTGetSerialNumber(szSerial, cbSize, KEST_SERIAL_CUSTOM);
}

}  // extern "C"
