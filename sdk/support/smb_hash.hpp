// Internal: what the two SMB password hashes share.
#pragma once

#include <kest/error.h>
#include <kest/password.h>

namespace kest {

// Checks a hash's arguments, setting 0x0D00 (NULL password or output) or
// 0x0100 (output below 16 bytes) with the caller's position.
inline bool smb_hash_arguments_valid(const char *password, const unsigned char *out, int size, const char *file,
                                     int line) {
    if (!password || !out) {
        KLIBErrSetEx(ERR_KLIB_BAD_PARAMETER, file, line);
        return false;
    }
    if (size < KEST_SMB_HASH_SIZE) {
        KLIBErrSetEx(ERR_KLIB_BUFFER_TOO_SMALL, file, line);
        return false;
    }
    return true;
}

}  // namespace kest
