#include <crypt.h>
#include <syslog.h>

#include <kest/error.h>
#include <kest/netbkp.h>

#include <cstdio>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// The rsync side checks the hash with this same salt: it is part of the
// secrets file's format.
constexpr const char *kSalt = "tbqe";

}  // namespace

extern "C" int KESTNetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf) {
    if (szPassword == nullptr || szBuf == nullptr || cbBuf < 1) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    struct crypt_data data = {};
    const char *hash = crypt_r(szPassword, kSalt, &data);
    // libxcrypt marks a failure with a hash that starts with '*'.
    if (hash == nullptr || hash[0] == '*') {
        KEST_ERR(ERR_KLIB_SYSTEM);
        kest_syslog(LOG_ERR, "%s(%d): crypt() failed!!", __func__, __LINE__);
        return -1;
    }
    std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", hash);
    // The work area held the password.
    explicit_bzero(&data, sizeof data);
    return 0;
}
