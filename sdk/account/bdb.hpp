// Internal: the record-store handle and the steps its operations share.
#pragma once

#include <db_185.h>
#include <kest/bdb.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <span>

#include <sys/stat.h>

struct KESTBDB {
    DB *db;
    int iCursorType;
    // The descriptor the file was checked through. The access method reopens
    // its file by name while it works, so it is given this descriptor's name
    // and the descriptor stays open as long as the handle.
    int fdChecked;
    // Whether this handle has already dropped the file's text stamp: a
    // changed record no longer mirrors the text file until the next dump.
    bool textStampDropped;
};

namespace kest::bdb {

// Copies a returned key or value into the caller's growable buffer. Returns
// 0, or -1 after logging the failed growth (0x0200, 0x0D00).
int copy_out(const DBT &item, void **buffer, int *size);

// Looks `key` up without touching the error state when it is absent: a
// build asks for many keys that are not there, and an error set records the
// call stack. Returns 1 with `value` pointing into the access method's own
// buffer (valid until its next call), 0 when absent, or -1 after logging the
// failed read (its code set).
int find(KESTBDB *db, const void *key, int key_length, DBT &value);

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

// The exact identity of a text file a record file mirrors: modification
// time to the nanosecond, size and inode, stored under "#KEST@TEXT@STAMP"
// (16 bytes, no terminator) as four 8-byte big-endian numbers. A missing
// text file (`status` null) is stored as all zeros.
inline constexpr char kTextStampKey[] = "#KEST@TEXT@STAMP";
constexpr int kTextStampKeyLength = 16;

// Stores the stamp and, for the appliance's other programs, the whole-second
// "#KEST@SYNC@TIME" of the same file. Returns 0, or -1.
int set_text_stamp(KESTBDB *db, const struct stat *status);

// 1 when the stored stamp names exactly this file (null: a missing file),
// 0 when it differs or is absent, -1 when it cannot be read.
int text_stamp_matches(KESTBDB *db, const struct stat *status);

// Drops the stamp before the first change of a record, written through to
// the file, so that a change killed before its dump is never taken for a
// current set. Returns 0, or -1.
int drop_text_stamp(KESTBDB *db);

// Writes the handle's cached pages to the file and the file to the disk.
// Returns 0, or -1 with the code of the failure (0x2900 full, 0x6C00, ...).
int sync(KESTBDB *db);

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

// The key under which KESTListDBSet stores the list of `section`: '#' and
// the name in ASCII upper case (its NUL is part of the key).
std::string list_key(const char *section);

}  // namespace kest::bdb
