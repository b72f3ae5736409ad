/*
 * Returns 1 when the name is root, admin or rsync in any letter case, otherwise 0, null included.
 */
#include <kest/netbkp.h>

#include <strings.h>

#include <initializer_list>

extern "C" int KESTNetBackupIsReservedName(const char *szName) {
    if (szName == nullptr) return 0;
    for (const char *reserved : {"root", "admin", "rsync"})
        if (strcasecmp(szName, reserved) == 0) return 1;
    return 0;
}
