// The exact identity of the text file a record file mirrors.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::bdb {

namespace {

// Four 8-byte big-endian fields: modification seconds, nanoseconds, size and inode number.
constexpr int kStampSize = 32;

// Writes the most significant byte first, so 0x0102 becomes 00 00 00 00 00 00 01 02 whatever the
// host's byte order.
void put_be64(unsigned char *out, uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// A null status gives 32 zero bytes.
void encode(const struct stat *status, unsigned char (&stamp)[kStampSize]) {
    std::memset(stamp, 0, sizeof stamp);
    if (!status) return;
    put_be64(stamp, static_cast<uint64_t>(status->st_mtim.tv_sec));
    put_be64(stamp + 8, static_cast<uint64_t>(status->st_mtim.tv_nsec));
    put_be64(stamp + 16, static_cast<uint64_t>(status->st_size));
    put_be64(stamp + 24, static_cast<uint64_t>(status->st_ino));
}

}  // namespace

// Writes the legacy sync time (whole-second mtime, or 0 for a null status), then the stamp. The
// dropped flag is cleared only after both succeed, so the next data write deletes the stamp again.
int set_text_stamp(KESTBDB *db, const struct stat *status) {
    if (!db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    unsigned char stamp[kStampSize];
    encode(status, stamp);
    if (KESTBDbConfSyncTimeSet(db, status ? status->st_mtime : 0) != 0 ||
        KESTBDbSet(db, kTextStampKey, kTextStampKeyLength, stamp, sizeof stamp) != 0)
        return -1;
    db->textStampDropped = false;
    return 0;
}

int text_stamp_matches(KESTBDB *db, const struct stat *status) {
    if (!db) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueMalloc<void> stored;
    int size = 0;
    // A file without a stamp reads as not matching (0); any other read error is -1.
    if (KESTBDbGet(db, kTextStampKey, kTextStampKeyLength, &stored.ref(), &size) != 0)
        return KLIBErrGet() == ERR_KLIB_NOT_FOUND ? 0 : -1;
    unsigned char stamp[kStampSize];
    encode(status, stamp);
    // A stored record of any size other than 32 bytes also counts as no match.
    return size == kStampSize && std::memcmp(stored.get(), stamp, sizeof stamp) == 0 ? 1 : 0;
}

int drop_text_stamp(KESTBDB *db) {
    // The flag spares a delete and a sync on every data write after the first one since the stamp
    // was stored.
    if (db->textStampDropped) return 0;
    DBT key = {const_cast<char *>(kTextStampKey), static_cast<size_t>(kTextStampKeyLength)};
    int result = db->db->del(db->db, &key, 0);
    if (result < 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", KEST_HERE, saved);
        KEST_ERR(delete_error(saved));
        return -1;
    }
    // A result of 1 means no stamp was stored, so there is nothing to make durable. Otherwise the
    // sync puts the deletion on disk before the data write that follows it.
    if (result == 0 && sync(db) != 0) return -1;
    db->textStampDropped = true;
    return 0;
}

int sync(KESTBDB *db) {
    // Flushes the access method's buffers, then fsyncs the descriptor checked at open, so the
    // records reach the disk and not only the page cache.
    if (db->db->sync(db->db, 0) != 0 || ::fsync(db->fdChecked) != 0) {
        int saved = errno;
        kest_syslog(LOG_ERR, "%s:%d errno=%d/%m, db->sync failed.", KEST_HERE, saved);
        KEST_ERR(write_error(saved));
        return -1;
    }
    return 0;
}

}  // namespace kest::bdb
