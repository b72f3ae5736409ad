// A group line "name:x:gid:member,member" into a group record.
#include <kest/error.h>
#include <kest/group.h>
#include <kest/str.h>
#include <kest/szlist.h>
#include <syslog.h>

#include <cstdlib>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" {

// Splits the line on ':' into exactly four fields (name, an unread second field, gid, members),
// then splits the members on ','. A line such as "a:x:5" has three fields and fails as malformed.
// A non-numeric gid becomes 0 through atoi.
int KESTGroupDBUnpack(const char *szLine, KESTGROUP **ppGroup) {
    if (!szLine || !ppGroup) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<KLIBSzList> fields(PslKLIBSzListAlloc(0));
    kest::UniqueMalloc<KLIBSzList> members(PslKLIBSzListAlloc(0));
    if (!fields || !members) return -1;
    if (KLIBStrSep(szLine, ":", &fields.ref()) < 0) return -1;
    if (fields.get()->nItem != 4) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    const char *name = KLIBSzListGet(fields.get(), 0);
    if (*name == '\0') {
        KEST_ERR(ERR_KEST_GROUP_INVALID_NAME);
        return -1;
    }
    if (KLIBStrSep(KLIBSzListGet(fields.get(), 3), ",", &members.ref()) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KLIBStrSep() failed! kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    int count = members.get()->nItem;
    // calloc with count + 1 slots leaves the last one NULL, giving KESTGroupAlloc2 a
    // NULL-terminated member array whose strings point into `members`.
    kest::UniqueMalloc<const char *> member_array(
        static_cast<const char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(const char *))));
    if (!member_array) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < count; ++i) member_array.get()[i] = KLIBSzListGet(members.get(), i);
    if (KESTGroupAlloc2(ppGroup, name, std::atoi(KLIBSzListGet(fields.get(), 2)), member_array.get()) != 0) {
        kest_syslog(LOG_ERR, "%s:%d KESTGroupAlloc2 failed. kesterr=0x%04X", KEST_HERE, KLIBErrGet());
        return -1;
    }
    return 0;
}

}  // extern "C"
