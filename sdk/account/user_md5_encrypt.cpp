// Unix password hashes in the MD5 crypt form.
#include <crypt.h>
#include <kest/user.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/support/error.hpp"

namespace {

constexpr const char *kMd5Prefix = "$1$";
// The salt characters of a new hash.
constexpr size_t kNewSaltLength = 8;

// The longest salt setting taken from an old hash.
constexpr size_t kSaltFromHash = 31;

char salt_character(long value) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    return alphabet[value % 64];
}

}  // namespace

extern "C" {

int KESTUserIsPasswdMD5Encrypt(const char *szPasswd) {
    if (!szPasswd) return 0;
    const char *hash = std::strstr(szPasswd, kMd5Prefix);
    return hash && std::strlen(hash) > 12 ? 1 : 0;
}

const char *SzSDKIWrapMD5Encrypt(const char *szPasswd, const char *szSaltSource) {
    if (!szPasswd || !szSaltSource) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    std::string setting;
    if (!*szSaltSource) {
        // Random, so that two users given the same password in the same
        // second still get different hashes; eight characters, the most
        // MD5-crypt takes.
        unsigned char noise[kNewSaltLength];
        if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            KEST_ERR(ERR_KLIB_READ);
            return nullptr;
        }
        setting = kMd5Prefix;
        for (unsigned char byte : noise) setting += salt_character(byte & 63);
    } else if (KESTUserIsPasswdMD5Encrypt(szSaltSource)) {
        setting.assign(std::strstr(szSaltSource, kMd5Prefix), 0, kSaltFromHash);
    } else {
        setting = std::string(kMd5Prefix) + szSaltSource;
    }
    static struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char *hash = ::crypt_r(szPasswd, setting.c_str(), &data);
    // A failed crypt answers with a text starting with '*', never a hash.
    if (!hash || *hash == '*') {
        KEST_ERR(ERR_KLIB_SYSTEM);
        return nullptr;
    }
    return hash;
}

}  // extern "C"
