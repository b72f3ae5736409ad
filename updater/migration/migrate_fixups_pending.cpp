// Stand-ins for the fix-ups of migrate_fixups.hpp that are not built yet.
// Each one changes nothing, says so in the system log and reports failure
// where the step has a result: a step that did not run must never count as
// done. Remove a stand-in when its fix-up arrives.
#include <syslog.h>

#include "sdk/support/log.hpp"
#include "updater/migration/migrate_fixups.hpp"

namespace {

void not_available(const char *step, int line) {
    kest_syslog(LOG_ERR, "%s:%d %s() is not available in this build; the step did not run.", kUPDTSourceName, line,
                step);
}

}  // namespace

void UPDTMigrateUsbBackup(void) { not_available(__func__, __LINE__); }

