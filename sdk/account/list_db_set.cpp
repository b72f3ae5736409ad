// Storing a string list as one marker-style record.
#include <syslog.h>

#include <string>

#include "sdk/account/bdb.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

// Builds "#" plus the section name with only ASCII a to z upper-cased; "share" gives "#SHARE".
// Other bytes stay as they are.
std::string kest::bdb::list_key(const char *section) {
    std::string key = "#";
    for (const char *c = section; *c; ++c) key += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 'a' + 'A') : *c;
    return key;
}

extern "C" int KESTListDBSet(KESTBDB *pDb, const char *szSection, const KLIBSzList *psl) {
    if (!pDb || !szSection || !psl) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    const std::string key = kest::bdb::list_key(szSection);
    // The packed buffer is stored as psl->cbSize bytes long, the same size given to the pack call.
    kest::UniqueMalloc<void> packed(KESTListDBPack(psl, psl->cbSize));
    if (!packed) {
        // Logs KLIBErrGet's library code in the errno slot; this function sets no further error
        // code of its own.
        kest_syslog(LOG_ERR, "%s (%d): errno=%d, KESTListDBPack() failed, section[%s]\n", KEST_HERE, KLIBErrGet(),
                    szSection);
        return -1;
    }
    // The key's NUL is part of it.
    if (KESTBDbSet(pDb, key.c_str(), static_cast<int>(key.size() + 1), packed.get(), psl->cbSize) != 0) {
        kest_syslog(LOG_ERR, "%s (%d): errno=%d, KESTBDbSet() failed, section[%s]\n", KEST_HERE, KLIBErrGet(),
                    szSection);
        return -1;
    }
    return 0;
}
