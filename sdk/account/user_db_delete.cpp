// Deleting a local user from the record files.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// The names stored under one uid key, in their order.
int names_under(KESTBDB *uid_file, const std::string &key, std::vector<std::string> &names) {
    // The cursor call reads the wanted key from found_key and writes the found key back into it,
    // so it starts as a heap copy of the key with its NUL.
    kest::UniqueMalloc<void> found_key, value;
    int key_size = static_cast<int>(key.size() + 1), value_size = 0;
    found_key.reset(std::malloc(static_cast<size_t>(key_size)));
    if (!found_key) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    std::memcpy(found_key.get(), key.c_str(), static_cast<size_t>(key_size));
    // Positioned at the key, then stepped forward record by record, collecting each value until
    // the key changes: one uid key can hold several names.
    KESTBDbCursorSetType(uid_file, KEST_BDB_CUR_AT_KEY);
    while (KESTBDbCursorGet(uid_file, 0, &found_key.ref(), &key_size, &value.ref(), &value_size) == 0) {
        // Compared with the NUL included, since stored keys carry their terminator.
        if (std::string(static_cast<const char *>(found_key.get()), static_cast<size_t>(key_size)) !=
            std::string(key.c_str(), key.size() + 1))
            return 0;
        names.emplace_back(static_cast<const char *>(value.get()), ::strnlen(static_cast<const char *>(value.get()),
                                                                              static_cast<size_t>(value_size)));
        KESTBDbCursorSetType(uid_file, KEST_BDB_CUR_NEXT);
    }
    // Running off the last record is a normal end; any other cursor error fails.
    return KLIBErrGet() == ERR_KLIB_NO_MORE_RECORDS ? 0 : -1;
}

// Removes one user's record under its uid; the other users sharing the uid
// keep theirs.
int delete_uid_record(KESTBDB *uid_file, int uid, const std::string &upper) {
    // The whole key is deleted and the other names written back in their order: uid 1005 holding
    // A, B and C, deleting B, leaves A and C.
    std::string key = kest::user::uid_key(uid);
    std::vector<std::string> names;
    if (names_under(uid_file, key, names) != 0 || kest::user::delete_if_present(uid_file, key) != 0) return -1;
    for (const auto &name : names)
        if (name != upper && kest::user::set_text(uid_file, key, name) != 0) return -1;
    return 0;
}

}  // namespace

extern "C" int KESTUserDBDelete(KESTUSERDB *pDb, const char *szUpperName) {
    // Only local users can be deleted; domain names are refused.
    if (!pDb || !szUpperName || kest::user::is_domain_name(szUpperName)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::string key = szUpperName, line;
    if (kest::user::get_passwd_line(pDb, key, line) != 0) return -1;
    auto fields = kest::user::split_fields(line);
    // A missing or non-numeric uid field gives 0, which the reserved check below then refuses.
    int uid = fields.size() > 2 ? std::atoi(std::string(fields[2]).c_str()) : 0;
    // With guest support the uids up to the guest uid are reserved, else those up to the admin
    // uid.
    unsigned last_reserved = KESTUserIsGuestSupport() ? KEST_USER_UID_GUEST : KEST_USER_UID_ADMIN;
    if (static_cast<unsigned>(uid) <= last_reserved) {
        KEST_ERR(ERR_KLIB_USER_RESERVED);
        return -1;
    }
    // The uid record goes first; a failure in a later file leaves the removals already made in
    // place.
    if (delete_uid_record(pDb->pPWDUID, uid, key) != 0) return -1;
    for (KESTBDB *file : {pDb->pPWDName, pDb->pPWDSMB, pDb->pPWDKestser, pDb->pPWDShadow})
        if (kest::user::delete_if_present(file, key) != 0) return -1;
    return 0;
}
