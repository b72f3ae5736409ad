// Keys and paths of the group record files.
#include <kest/bdb.h>
#include <kest/error.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/account/group_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace kest::group {

// The gid is written as six zero-padded digits plus its NUL, e.g. gid 42 gives "000042" with
// length 7. Equal width makes string order follow numeric order for gids 0 to 999999.
GidKey gid_key(int gid) {
    GidKey key{};
    key.length = std::snprintf(key.text, sizeof key.text, "%06d", gid) + 1;
    return key;
}

// Fails with a bad-parameter error instead of truncating when prefix plus suffix would not fit in
// 4096 bytes.
bool set_file_path(const char *prefix, const char *suffix, char (&path)[4096]) {
    int length = std::snprintf(path, sizeof path, "%s%s", prefix, suffix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return false;
    }
    return true;
}

int largest_gid(KESTGROUPDB *group_db, int32_t &gid) {
    UniqueMalloc<void> key;
    UniqueMalloc<void> value;
    int key_size = 0;
    int value_size = 0;
    if (KESTBDbCursorSetType(group_db->pGRPGID, KEST_BDB_CUR_LAST) != 0 ||
        KESTBDbCursorGet(group_db->pGRPGID, 1, &key.ref(), &key_size, &value.ref(), &value_size) != 0) {
        KEST_ERR(ERR_KLIB_RECORD_GET);
        return -1;
    }
    // Puts the cursor back to forward walking, so later cursor reads on this file move forward
    // again.
    KESTBDbCursorSetType(group_db->pGRPGID, KEST_BDB_CUR_NEXT);
    // Keys carry their NUL; a damaged one without it is read up to its end.
    char text[16] = {};
    // Copying at most 15 bytes keeps `text` NUL-terminated; a key that is not digits makes atoi
    // give 0.
    std::memcpy(text, key.get(), std::min<size_t>(static_cast<size_t>(key_size), sizeof text - 1));
    gid = std::atoi(text);
    return 0;
}

}  // namespace kest::group
