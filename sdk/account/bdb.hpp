// Internal: the record-store handle and the steps its operations share.
#pragma once

#include <db_185.h>
#include <kest/bdb.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>

struct KESTBDB {
    DB *db;
    int iCursorType;
    // The descriptor the file was checked through. The access method reopens
    // its file by name while it works, so it is given this descriptor's name
    // and the descriptor stays open as long as the handle.
    int fdChecked;
};

namespace kest::bdb {

// Copies a returned key or value into the caller's growable buffer. Returns
// 0, or -1 after logging the failed growth (0x0200, 0x0D00).
int copy_out(const DBT &item, void **buffer, int *size);

// Reads a 4-byte integer marker. Returns 0, or -1 with the code of
// KESTBDbGet or 0x4000 (the value is not 4 bytes long).
int get_int_marker(KESTBDB *db, const char *key, int key_length, int32_t &value);

// Stores a 4-byte integer marker.
int set_int_marker(KESTBDB *db, const char *key, int key_length, int32_t value);

// The library error code of a failed read, write or delete of the access
// method, from errno; `fallback` for every other errno.
int read_error(int saved_errno);
int write_error(int saved_errno);
int delete_error(int saved_errno);

// One record file of a set and the text file it mirrors (none for a file
// that has no text file of its own).
struct SetFile {
    KESTBDB *handle;
    const char *record_path;
    const char *text_path;
    // Older firmware has no such text file: its absence reads as an empty
    // file of time 0, so the set is rebuilt once the file appears.
    bool text_may_be_missing = false;
};

// The freshness check that every account database applies to its open set:
// a missing, small or unfinished record file, or one whose text file changed,
// makes `rebuild` build a new set under the database's temporary prefix and
// rename it over the live files; the caller's handles are then marked
// deprecated and `reopen` puts a fresh set in place of the caller's. A file
// marked deprecated by another process is only reopened. Returns 0 when
// nothing was done, 1 when the set was rebuilt and/or reopened, -1 with the
// code of the failing step (0x0300, 0x0200, 0x0600, 0x2700 from the status
// of a text file).
int check_and_rebuild(std::span<const SetFile> files, const std::function<int()> &rebuild,
                      const std::function<int()> &reopen);

}  // namespace kest::bdb
