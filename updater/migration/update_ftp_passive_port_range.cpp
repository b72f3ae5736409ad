// The FTP service of the new firmware serves at most 128 passive ports.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include <kest/file.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate.hpp"

namespace {

constexpr long kMaxPassivePorts = 128;
constexpr long kMaxPort = 65535;

}  // namespace

int UpdateFTPPassivePortRange(void) {
    char low_text[128] = {};
    int low_found = KLIBFileGetKeyValue(kUPDTKestInfo, "ftplowport", low_text, sizeof low_text, 0);
    if (low_found < 0) {
        kest_syslog(LOG_ERR, "%s:%d(%s) KLIBFileGetKeyValue(SZF_KEST_INFO, SZK_FTP_LOW_PORT) fail", UPDT_HERE,
                    __func__);
        return -1;
    }
    char high_text[128] = {};
    int high_found = KLIBFileGetKeyValue(kUPDTKestInfo, "ftphighport", high_text, sizeof high_text, 0);
    if (high_found < 0) {
        kest_syslog(LOG_ERR, "%s:%d(%s) KLIBFileGetKeyValue(SZF_KEST_INFO, SZK_FTP_HIGH_PORT) fail", UPDT_HERE,
                    __func__);
        return -1;
    }
    // Without a usable low port there is no range to cap: the service's own
    // default applies, and a high port counted from 0 (or from a number that
    // is no port) would be nonsense.
    long low = low_found > 0 ? std::strtol(low_text, nullptr, 10) : 0;
    if (low < 1 || low > kMaxPort) return 0;
    long high = std::strtol(high_text, nullptr, 10);
    if (high - low + 1 > kMaxPassivePorts) {
        char new_high[32];
        std::snprintf(new_high, sizeof new_high, "%d", static_cast<int>(low + kMaxPassivePorts - 1));
        if (KESTINFOSetKeyValue("ftphighport", new_high) < 0) {
            kest_syslog(LOG_ERR, "%s:%d(%s) KESTINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", UPDT_HERE,
                        __func__, new_high);
            return -1;
        }
    }
    return 0;
}
