// Japanese is the language of appliances sold in region "M" only: there every
// language key gets Japanese or its default, elsewhere Japanese gives way to
// the default.
#include <syslog.h>

#include <kest/error.h>
#include <kest/file.h>
#include <kest/serial.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"

namespace {

struct LanguageKey {
    const char *key;
    const char *fallback;
};

constexpr LanguageKey kLanguageKeys[] = {
    {"language", "def"},
    {"maillang", "enu"},
    {"codepage", "enu"},
};

}  // namespace

int UPDTFixJpnLanguage(void) {
    // A serial number that cannot be read counts as another region.
    const bool region_m = KESTGetSerialRegion() == KEST_SERIAL_REGION_M;
    for (const LanguageKey &entry : kLanguageKeys) {
        const bool japanese = KLIBFileKeyValueIs(kUPDTKestInfo, entry.key, "jpn") == 1;
        if (japanese == region_m) continue;
        if (KESTINFOSetKeyValue(entry.key, entry.fallback) < 0)
            kest_syslog(LOG_ERR, "%s:%d Failed to set %s to kestinfo. kesterr=0x%04X", UPDT_HERE, entry.key,
                        KLIBErrGet());
    }
    return 0;
}
