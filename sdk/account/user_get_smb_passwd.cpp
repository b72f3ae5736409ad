/*
 * Reads a user's LM and NT hash texts from the SMB password file under the shared passwd lock. The
 * name is upper-cased for the look-up, and the stored line is split into fields. Fields 2 and 3
 * are copied into the caller's buffers, cut to the buffer size less one. Both buffers must be
 * exactly KEST_USER_SMB_HASH_TEXT_SIZE bytes.
 */
#include <kest/account.h>
#include <kest/error.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "sdk/account/user_db.hpp"
#include "sdk/account/user_ops.hpp"
#include "sdk/support/error.hpp"

namespace {

constexpr size_t kSmbFields = 7;
constexpr int kHashTextLength = KEST_USER_SMB_HASH_TEXT_SIZE - 1;

// At most 32 characters of the field, NUL-terminated.
void copy_hash_text(std::string_view field, char *out) {
    int length = static_cast<int>(std::min<size_t>(field.size(), kHashTextLength));
    std::snprintf(out, KEST_USER_SMB_HASH_TEXT_SIZE, "%.*s", length, field.data());
}

}  // namespace

extern "C" int KESTUserGetSmbPasswd(const char *szName, char *szLM, int cbLM, char *szNT, int cbNT) {
    if (szName == nullptr || szLM == nullptr || szNT == nullptr || cbLM != KEST_USER_SMB_HASH_TEXT_SIZE ||
        cbNT != KEST_USER_SMB_HASH_TEXT_SIZE) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::string upper;
    if (!kest::userops::upper_for_lookup(szName, upper, KEST_HERE)) return -1;
    kest::userops::LockedUserSet set(kest::userops::kReadLock);
    if (!set.open()) return -1;
    std::string line;
    int result = -1;
    if (kest::user::get_text(set.db()->pPWDSMB, upper, line) != 0) {
        if (KLIBErrGet() == ERR_KLIB_NOT_FOUND) KEST_ERR(ERR_KLIB_USER_NOT_FOUND);
    } else if (auto fields = kest::user::split_fields(line); fields.size() != kSmbFields) {
        KEST_ERR(ERR_KLIB_MALFORMED);
    } else {
        copy_hash_text(fields[2], szLM);
        copy_hash_text(fields[3], szNT);
        result = 0;
    }
    if (set.finish() != 0) return -1;
    return result;
}
