#include <syslog.h>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/netbkp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/service/rsyncd.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// Holds the secrets line: it never outlives the call in memory.
class SecretBuffer {
public:
    char data[3090] = {};
    ~SecretBuffer() { explicit_bzero(data, sizeof data); }
};

}  // namespace

extern "C" int KESTNetBackupGetServerPasswd(const char *szName, char *szBuf, int cbBuf) {
    if (szName == nullptr || szBuf == nullptr || cbBuf < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const std::string key = kest::rsyncd::secrets_key(std::strcmp(szName, "admin") == 0 ? "root" : szName);
    SecretBuffer line;
    // The key starts the line: a name must not find the line of a longer
    // name that ends in it.
    if (KLIBFileGetLine(SZF_RSYNCD_SECRETS, key.c_str(), line.data, sizeof line.data, OP_FIND_PREFIX) <= 0) {
        kest_syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", __func__, __LINE__);
        return -1;
    }
    const char *colon = std::strchr(line.data, ':');
    if (colon == nullptr) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        kest_syslog(LOG_ERR, "%s(%d): %s format error! ", __func__, __LINE__, SZF_RSYNCD_SECRETS);
        return -1;
    }
    if (cbBuf > 0) std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", colon + 1);
    return 0;
}
