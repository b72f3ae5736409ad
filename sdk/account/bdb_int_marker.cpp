// The 4-byte integer markers of a record file.
#include <cstdlib>
#include <cstring>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace kest::bdb {

// Returns 0 with the stored marker in `value`, or -1 when the read fails or the record is not
// exactly 4 bytes (ERR_KLIB_MALFORMED). On failure `value` is left as it was.
int get_int_marker(KESTBDB *db, const char *key, int key_length, int32_t &value) {
    if (!db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueMalloc<void> buffer;
    int size = 0;
    if (KESTBDbGet(db, key, key_length, &buffer.ref(), &size) != 0) return -1;
    if (size != sizeof value) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    // The bytes are copied as stored, in native order, instead of being read through an int32_t
    // pointer into the buffer.
    std::memcpy(&value, buffer.get(), sizeof value);
    return 0;
}

// Stores the 4 bytes in native order through KESTBDbSet. For a key beginning with '#', such as
// "#CURRENT_GID", that call replaces any earlier record under the key.
int set_int_marker(KESTBDB *db, const char *key, int key_length, int32_t value) {
    if (!db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return KESTBDbSet(db, key, key_length, &value, sizeof value);
}

}  // namespace kest::bdb
