// The user database's keys, fields and record-file steps.
#include <kest/unicode.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "sdk/account/bdb.hpp"
#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace kest::user {

// The uid file is built from passwd, like the name file; only the kestuser.conf slot may lack its
// text file.
const FileSlot kFileSlots[5] = {
    {".name.0844", &KESTUSERDB::pPWDName, KEST_BDB_MODE_PUBLIC, 0, kPasswd, false},
    {".misc.0844", &KESTUSERDB::pPWDKestser, KEST_BDB_MODE_PUBLIC, 0, kKestUser, true},
    {".shadow.0844", &KESTUSERDB::pPWDShadow, KEST_BDB_MODE_PRIVATE, 0, kShadow, false},
    {".smb.0844", &KESTUSERDB::pPWDSMB, KEST_BDB_MODE_PRIVATE, 0, kSmbPasswd, false},
    {".uid.0844", &KESTUSERDB::pPWDUID, KEST_BDB_MODE_PUBLIC, 1, kPasswd, false},
};

// True only for a slot's optional text file that does not exist (ENOENT); any other access failure
// counts as present, so the later open reports it.
bool optional_text_missing(const char *path) {
    for (const FileSlot &slot : kFileSlots)
        if (slot.text_may_be_missing && std::strcmp(path, slot.text_path) == 0) return ::access(path, F_OK) != 0 && errno == ENOENT;
    return false;
}

// limit is the buffer size, terminator included: with limit 8 a 7-byte upper name fits and an
// 8-byte one is rejected as malformed.
bool upper_name(const char *name, std::string &upper, int limit) {
    upper.assign(static_cast<size_t>(limit), '\0');
    int length = KLIBUnicodeUTF8StrUpper(name, upper.data(), limit);
    // A negative length fails without this function setting an error code.
    if (length < 0) return false;
    if (length >= limit) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return false;
    }
    upper.resize(static_cast<size_t>(length));
    return true;
}

// A length of 0 or less means the name is NUL-terminated; a trailing NUL counted in length is
// dropped, and the key stops at any earlier NUL: ("ab\0", 3) gives "ab".
std::string name_key(const char *name, int length) {
    size_t size = length > 0 ? static_cast<size_t>(length) : std::strlen(name);
    if (size > 0 && name[size - 1] == '\0') --size;
    return std::string(name, ::strnlen(name, size));
}

// Pads to six digits, so 42 becomes "000042"; larger uids take more digits.
std::string uid_key(int uid) {
    char key[16];
    std::snprintf(key, sizeof key, "%06d", uid);
    return key;
}

// Every colon ends a field, so "a:b:" gives three fields, the last empty, and an empty line gives
// one empty field; the views point into the caller's line, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        line.remove_prefix(colon + 1);
    }
}

// Keys are stored with their terminating NUL, hence size + 1; one trailing NUL of the value is
// stripped, matching set_text, which stores the NUL.
int get_text(KESTBDB *db, const std::string &key, std::string &text) {
    UniqueMalloc<void> value;
    int size = 0;
    if (KESTBDbGet(db, key.c_str(), static_cast<int>(key.size() + 1), &value.ref(), &size) != 0) return -1;
    text.assign(static_cast<const char *>(value.get()), static_cast<size_t>(size));
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return 0;
}

// Unlike get_text, the find result is passed through, so 1 means found and other values are left
// for the caller to tell apart.
int find_text(KESTBDB *db, const std::string &key, std::string &text) {
    DBT value;
    int found = kest::bdb::find(db, key.c_str(), static_cast<int>(key.size() + 1), value);
    if (found != 1) return found;
    text.assign(static_cast<const char *>(value.data), value.size);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return 1;
}

int get_passwd_line(KESTUSERDB *db, const std::string &upper, std::string &line) {
    if (get_text(db->pPWDName, upper, line) == 0) return 0;
    // A missing record is reported as a missing user; other errors keep their code.
    if (KLIBErrGet() == ERR_KLIB_NOT_FOUND) KEST_ERR(ERR_KLIB_USER_NOT_FOUND);
    return -1;
}

int set_text(KESTBDB *db, const std::string &key, const std::string &text) {
    return KESTBDbSet(db, key.c_str(), static_cast<int>(key.size() + 1), text.c_str(),
                      static_cast<int>(text.size() + 1));
}

// An absent key counts as success, so a deletion can be repeated across files that may lack the
// user.
int delete_if_present(KESTBDB *db, const std::string &key) {
    if (KESTBDbDelete(db, key.c_str(), static_cast<int>(key.size() + 1)) == 0) return 0;
    return KLIBErrGet() == ERR_KLIB_NOT_FOUND ? 0 : -1;
}

int largest_uid(KESTUSERDB *db, int &uid) {
    UniqueMalloc<void> key, value;
    int key_size = 0, value_size = 0;
    if (KESTBDbCursorSetType(db->pPWDUID, KEST_BDB_CUR_LAST) != 0 ||
        KESTBDbCursorGet(db->pPWDUID, 1, &key.ref(), &key_size, &value.ref(), &value_size) != 0) {
        KEST_ERR(ERR_KLIB_RECORD_GET);
        return -1;
    }
    // The key bytes include the stored NUL, where atoi stops; this takes the uid of the cursor's
    // last record.
    uid = std::atoi(std::string(static_cast<const char *>(key.get()), static_cast<size_t>(key_size)).c_str());
    return 0;
}

std::string set_path(const char *prefix, const char *suffix) { return std::string(prefix) + suffix; }

// Stops at the first file that fails to sync, leaving the later ones unsynced.
int sync_set(KESTUSERDB *db) {
    for (const auto &slot : kFileSlots)
        if (kest::bdb::sync(db->*slot.member) != 0) return -1;
    return 0;
}

// Every file is attempted even after a failure, and a file that is already gone is not a failure.
bool remove_set_files(const char *prefix) {
    bool removed = true;
    for (const auto &slot : kFileSlots)
        if (::unlink(set_path(prefix, slot.suffix).c_str()) != 0 && errno != ENOENT) removed = false;
    return removed;
}

}  // namespace kest::user
