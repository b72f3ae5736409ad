// Kinds of smb.conf sections and shares, by name.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "sdk/account/share_record.hpp"

namespace kest::share {

int kind_of(const char *name) {
    constexpr char kUsbShare[] = "usbshare";
    // sizeof less one is the prefix length without its NUL. Example: "USBShare12" and a bare
    // "usbshare" are USB, "usbshare1a" is not.
    if (strncasecmp(name, kUsbShare, sizeof kUsbShare - 1) == 0) {
        const char *digits = name + sizeof kUsbShare - 1;
        while (std::isdigit(static_cast<unsigned char>(*digits))) ++digits;
        if (*digits == '\0') return KEST_SHARE_KIND_USB;
    }
    if (strcasecmp(name, "usbbackup") == 0) return KEST_SHARE_KIND_USB;
    // Unlike the usb names, the sata names are compared with case.
    if (std::strcmp(name, "satashare") == 0 || std::strcmp(name, "satabackup") == 0) return KEST_SHARE_KIND_SATA;
    return KEST_SHARE_KIND_NORMAL;
}

bool is_reserved_section(const char *name) {
    return strcasecmp(name, "global") == 0 || strcasecmp(name, "home") == 0 || strcasecmp(name, "printers") == 0;
}

}  // namespace kest::share
