// Whether a user is stored, and under which spelling.
#include <cstring>
#include <string>

#include "sdk/account/user_db.hpp"
#include "sdk/support/error.hpp"

// Returns 1 when the name is stored and 0 otherwise, bad parameters included; szBuf receives the
// stored spelling, the passwd line's name field.
extern "C" int KESTUserDBCheckExists(KESTUSERDB *pDb, const char *szUpperName, int cbName, char *szBuf, int cbBuf) {
    if (!pDb || !szUpperName || cbName < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return 0;
    }
    std::string line;
    if (kest::user::get_text(pDb->pPWDName, kest::user::name_key(szUpperName, cbName), line) != 0) return 0;
    if (szBuf && cbBuf > 0) {
        std::string stored = line.substr(0, line.find(':'));
        // The name needs room for its terminator: a 5-byte name needs cbBuf of at least 6, else
        // szBuf is emptied and the function still returns 1.
        if (stored.size() < static_cast<size_t>(cbBuf)) {
            std::memcpy(szBuf, stored.c_str(), stored.size() + 1);
        } else {
            *szBuf = '\0';
            KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        }
    }
    return 1;
}
