// A system group entry as the line "/etc/group" holds.
#include <kest/error.h>
#include <kest/group.h>
#include <syslog.h>

#include "sdk/account/group_line.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

// Packs name, gid and the member list, with members first filtered through
// KESTUserGetValidUserList. Returns the line length including its NUL, or -1; a NULL gr_mem is a
// bad parameter, and an empty name is a name error.
extern "C" int KESTGroupDBPackFromUnix(const struct group *pUnixGroup, char **pszBuf, int *pcbBuf) {
    if (!pUnixGroup || !pszBuf || !pcbBuf || !pUnixGroup->gr_mem) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (!pUnixGroup->gr_name || !*pUnixGroup->gr_name) {
        KEST_ERR(ERR_KEST_GROUP_INVALID_NAME);
        return -1;
    }
    kest::UniqueMalloc<char> members;
    int members_size = 0;
    // Members are replaced by the validated comma-separated list before format_group_line sees
    // them.
    if (KESTUserGetValidUserList(pUnixGroup->gr_mem, &members.ref(), &members_size) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTUserGetValidUserList() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return kest::account::format_group_line(pUnixGroup->gr_name, static_cast<int>(pUnixGroup->gr_gid), members.get(),
                                            pszBuf, pcbBuf);
}
