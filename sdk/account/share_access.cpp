// The access type of a share against "guest ok" and "writeable".
#include "sdk/account/share_access.hpp"

#include <kest/share.h>

#include <cstring>

#include "sdk/support/error.hpp"

namespace kest::share {

int type_from_conf(const char *guest_ok, const char *writeable) {
    if (!guest_ok || !writeable) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Each value is compared exactly, so "Yes" or " yes" matches neither word. For example, "yes"
    // and "no" give read-only, while "Yes" and "no" fall through to the error below.
    bool guest = std::strcmp(guest_ok, "yes") == 0;
    bool no_guest = std::strcmp(guest_ok, "no") == 0;
    bool write = std::strcmp(writeable, "yes") == 0;
    bool no_write = std::strcmp(writeable, "no") == 0;
    if (guest && write) return KEST_SHARE_READ_WRITE;
    if (guest && no_write) return KEST_SHARE_READ_ONLY;
    // Only three of the four yes/no pairs are types: "no" with "yes" lands here, along with any
    // other text.
    if (no_guest && no_write) return KEST_SHARE_NO_ACCESS;
    KEST_ERR(ERR_KEST_SHARE_ACCESS_CONF);
    return -1;
}

int type_to_conf(int type, const char **guest_ok, const char **writeable) {
    if (type <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The no-access bit is tested first, so it outranks the others: type 5 (bits 4 and 1) still
    // gives "no"/"no".
    if (type & KEST_SHARE_NO_ACCESS) {
        *guest_ok = "no";
        *writeable = "no";
        return 0;
    }
    if (!(type & (KEST_SHARE_READ_WRITE | KEST_SHARE_READ_ONLY))) {
        KEST_ERR(ERR_KEST_SHARE_ACCESS_TYPE);
        return -1;
    }
    *guest_ok = "yes";
    *writeable = (type & KEST_SHARE_READ_WRITE) ? "yes" : "no";
    return 0;
}

}  // namespace kest::share
