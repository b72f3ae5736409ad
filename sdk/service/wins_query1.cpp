// The domain membership and name from the Samba configuration.
#include <kest/error.h>
#include <kest/file.h>
#include <kest/smb.h>
#include <syslog.h>

#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

namespace {

constexpr const char *kSmbConf = "/usr/kest/etc/smb.conf";
constexpr int kSectionEntries = 1024;

}  // namespace

// Fills szName with the realm when security is "ads", else the workgroup, and sets *pblDomain to 1
// for "ads" or "domain" and 0 otherwise. pblRunning may be null; the other pointers may not.
// Returns 0, or -1 with the error code set.
extern "C" int KESTSmbGlobalQuery(char *szName, int cbName, int *pblDomain, int *pblRunning) {
    if (!szName || cbName <= 0 || !pblDomain) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueMalloc<KLIBSzHash> global(PslKLIBSzHashAlloc(kSectionEntries));
    if (!global) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBFileGetSection(kSmbConf, "global", &global.ref()) < 0) {
        kest_syslog(LOG_ERR, "%s:%d KLIBFileGetSection failed [%X]!!", KEST_HERE, KLIBErrGet());
        return -1;
    }
    const char *security = SzKLIBSzHashGetValue(global.get(), "security");
    if (!security) {
        kest_syslog(LOG_ERR, "%s:%d key [security] not found or error!!", KEST_HERE);
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    // The match is exact and case-sensitive: "ADS" takes the workgroup branch.
    bool ads = std::strcmp(security, "ads") == 0;
    const char *name_key = ads ? "realm" : "workgroup";
    const char *name = SzKLIBSzHashGetValue(global.get(), name_key);
    if (!name) {
        kest_syslog(LOG_ERR, "%s:%d key [%s] not found or error!!", KEST_HERE, name_key);
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return -1;
    }
    // The buffer is zeroed before the length check, so a refused name leaves it empty rather than
    // stale.
    std::memset(szName, 0, static_cast<size_t>(cbName));
    // A name cut short would name another domain: refuse it whole.
    if (std::strlen(name) >= static_cast<size_t>(cbName)) {
        kest_syslog(LOG_ERR, "%s:%d key [%s] is too long!!", KEST_HERE, name_key);
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    // strcpy has room here: with cbName 8, a 7-character name fits with its NUL and an 8-character
    // one was refused above.
    std::strcpy(szName, name);
    *pblDomain = ads || std::strcmp(security, "domain") == 0 ? 1 : 0;
    // This runs only after the name is stored; a failure inside it just reports 0, never an error.
    if (pblRunning) *pblRunning = KESTSmbIsRunning();
    return 0;
}
