// Older builds kept the file-name code page as a Windows code page number;
// the new firmware wants a language code.
#include <syslog.h>

#include <cstdlib>

#include <kest/file.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"

namespace {

struct CodepageLanguage {
    long codepage;
    const char *language;
};

constexpr CodepageLanguage kLanguages[] = {
    {936, "chs"}, {950, "cht"}, {949, "krn"}, {932, "jpn"}, {866, "rus"}, {852, "plk"}, {1254, "trk"},
};

// Western European (850), and everything not in the table.
constexpr const char *kDefaultLanguage = "enu";

}  // namespace

void UPDTFixCodepageKey(const char *szKey) {
    char text[8] = {};
    // A key that is missing or cannot be read counts as code page 850.
    bool found = KLIBFileGetKeyValue(kUPDTKestInfo, szKey, text, sizeof text, 0) > 0;
    long codepage = std::strtol(found ? text : "850", nullptr, 10);
    const char *language = kDefaultLanguage;
    for (const CodepageLanguage &entry : kLanguages)
        if (entry.codepage == codepage) language = entry.language;
    if (KESTINFOSetKeyValue(szKey, language) < 0)
        kest_syslog(LOG_ERR, "%s (%d) Failed to set key [%s] to value [%s]", UPDT_HERE, szKey, language);
}
