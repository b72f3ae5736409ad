// Deleting a group with its gid and description records.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/account/group_db.hpp"
#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Deletes the records under a key; a key that is not there is no failure.
bool delete_if_present(KESTBDB *file, const void *key, int key_length) {
    return KESTBDbDelete(file, key, key_length) == 0 || KLIBErrGet() == ERR_KLIB_NOT_FOUND;
}

}  // namespace

extern "C" int KESTGroupDBDelete(KESTGROUPDB *pGroupDb, const char *szUpper, int cbUpper) {
    if (!pGroupDb || !szUpper || cbUpper <= 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Domain groups belong to the domain controller.
    if (std::memchr(szUpper, '\\', static_cast<size_t>(cbUpper))) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::account::RecordBuffer line;
    if (KESTBDbGet(pGroupDb->pGRPName, szUpper, cbUpper, &line.data, &line.size) != 0 || !line.is_text()) {
        KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
        return -1;
    }
    kest::UniqueMalloc<KESTGROUP> group;
    if (KESTGroupDBUnpack(line.text(), &group.ref()) != 0) return -1;
    if (static_cast<uint32_t>(group.get()->gid) <= KEST_GROUP_SYSTEM_GID_MAX) {
        KEST_ERR(ERR_KEST_GROUP_SYSTEM);
        return -1;
    }
    kest::group::GidKey key = kest::group::gid_key(group.get()->gid);
    if (!delete_if_present(pGroupDb->pGRPGID, key.text, key.length) ||
        !delete_if_present(pGroupDb->pGRPName, szUpper, cbUpper) ||
        !delete_if_present(pGroupDb->pGRPDesc, szUpper, cbUpper)) {
        return -1;
    }
    return 0;
}
