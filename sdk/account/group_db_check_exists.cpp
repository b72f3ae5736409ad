// Whether a group is stored, and its name as written.
#include <kest/bdb.h>
#include <kest/error.h>
#include <kest/group.h>

#include <cstring>

#include "sdk/account/record_buffer.hpp"
#include "sdk/support/error.hpp"

// Returns 1 when the upper-case key has a text record in the name file. Otherwise it returns 0
// with ERR_KEST_GROUP_NOT_FOUND; bad arguments also read as not found.
extern "C" int KESTGroupDBCheckExists(KESTGROUPDB *pGroupDb, const char *szUpper, int cbUpper, char *szBuf,
                                      int cbBuf) {
    kest::account::RecordBuffer line;
    if (!pGroupDb || !szUpper || cbUpper <= 0 ||
        KESTBDbGet(pGroupDb->pGRPName, szUpper, cbUpper, &line.data, &line.size) != 0 || !line.is_text()) {
        KEST_ERR(ERR_KEST_GROUP_NOT_FOUND);
        return 0;
    }
    if (szBuf) {
        // The name as written is the line up to its first ':'; a line without ':' gives the whole
        // line.
        size_t length = std::strcspn(line.text(), ":");
        // There must be room for the name and its NUL: a 5-letter name needs cbBuf of at least 6.
        // A buffer too small gives 0 even though the group exists.
        if (cbBuf <= 0 || length >= static_cast<size_t>(cbBuf)) {
            KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
            return 0;
        }
        std::memcpy(szBuf, line.text(), length);
        szBuf[length] = '\0';
    }
    return 1;
}
