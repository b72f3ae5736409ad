// Configured language code to converter index.
#include <strings.h>
#include <syslog.h>

#include <kest/codepage.h>
#include <kest/error.h>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

struct Language {
    const char *code;
    int column_a;  // kinds 1 and 4; kind 3 adds 16
    int column_b;  // kind 2
};

constexpr Language kLanguages[] = {
    {"utf8", 0, 0},   {"enu", 15, 2}, {"fre", 15, 4}, {"ger", 15, 4}, {"ita", 15, 4},
    {"spn", 15, 4},   {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9}, {"krn", 11, 11},
    {"ptb", 15, 4},   {"rus", 14, 8}, {"dan", 15, 4}, {"nor", 15, 4}, {"sve", 15, 4},
    {"nld", 15, 4},   {"plk", 13, 5}, {"ptg", 15, 4}, {"hun", 13, 5}, {"trk", 17, 6},
};

// The Macintosh counterpart of a column A converter lies 16 places further.
constexpr int kMacOffset = 16;

}  // namespace

extern "C" {

int KLIBUnicodeCodepageValueParse(int iKind, const char *szCode) {
    if (!szCode || iKind < KEST_CODEPAGE_WINDOWS || iKind > KEST_CODEPAGE_MEDIA) {
        kest_syslog(LOG_ERR, "%s:%d Bad parameter (%d).", KEST_HERE, iKind);
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    for (const Language &language : kLanguages) {
        if (::strcasecmp(language.code, szCode) != 0) continue;
        switch (iKind) {
            case KEST_CODEPAGE_DOS:
                return language.column_b;
            case KEST_CODEPAGE_MAC:
                // UTF-8 has no Macintosh counterpart: 0 + 16 would name
                // Windows Greek.
                return language.column_a == 0 ? 0 : language.column_a + kMacOffset;
            default:
                return language.column_a;
        }
    }
    return -1;
}

}  // extern "C"
