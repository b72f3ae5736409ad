// The "/etc/group" line of a group.
#include "sdk/account/group_line.hpp"

#include <kest/error.h>
#include <kest/group.h>

#include <cstdint>
#include <cstdio>

#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"

namespace kest::account {

int format_group_line(const char *name, int gid, const char *members, char **buffer, int *size) {
    if (!name || !members || !buffer || !size) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Groups of the appliance's own range always carry a member field that
    // is never empty.
    bool framed = static_cast<uint32_t>(gid) > KEST_GROUP_SYSTEM_GID_MAX;
    const char *open = framed ? "nobody," : "";
    const char *close = !framed ? "" : (*members ? ",nobody" : "nobody");
    int length = std::snprintf(nullptr, 0, "%s:x:%d:%s%s%s", name, gid, open, members, close);
    if (length < 0 || check_and_realloc(*buffer, *size, length + 1) != 0) {
        if (length < 0) KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::snprintf(*buffer, static_cast<size_t>(length) + 1, "%s:x:%d:%s%s%s", name, gid, open, members, close);
    return length + 1;
}

}  // namespace kest::account
