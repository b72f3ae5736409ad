// Older builds kept the file-name code page as a Windows code page number;
// the new firmware wants a language code.
#include <syslog.h>

#include <cstdlib>

#include <kest/file.h>

#include "sdk/support/codepage_number.hpp"
#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"

void UPDTFixCodepageKey(const char *szKey) {
    char text[8] = {};
    // A key that is missing or cannot be read counts as code page 850.
    bool found = KLIBFileGetKeyValue(kUPDTKestInfo, szKey, text, sizeof text, 0) > 0;
    const char *language = kest::codepage::language_of_number(std::strtol(found ? text : "850", nullptr, 10));
    if (KESTINFOSetKeyValue(szKey, language) < 0)
        kest_syslog(LOG_ERR, "%s (%d) Failed to set key [%s] to value [%s]", UPDT_HERE, szKey, language);
}
