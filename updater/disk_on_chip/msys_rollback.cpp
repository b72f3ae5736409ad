// The way back on a disk-on-chip: the old division when the chip was
// re-divided, then every partition from the backup folder.
#include <syslog.h>

#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/disk_on_chip/msys_steps.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

int UPDTMSysRollBack(const unsigned char *pEntries, int count, int fFormatted) {
    constexpr int kPartitions = kest::mtd::kMSysPartitions;
    if (!pEntries || count < kPartitions) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (fFormatted) {
        uint32_t units[kPartitions];
        for (int index = 0; index < kPartitions; ++index)
            units[index] = UPDTMSysUnitsOf(UPDTFISSize(UPDTFISEntryAt(pEntries, index)));
        if (UPDTMSysFormat(units, kPartitions) != 0) {
            kest_syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    for (int index = 0; index < kPartitions; ++index) {
        UPDTFISName name = UPDTFISEntryName(UPDTFISEntryAt(pEntries, index));
        std::string command = kest::shell_format("/bin/dd if=\"%s/%s/mtd_%s\" of=\"/dev/mtd%d\" bs=16384",
                                                 kest::shell_in_quotes(gszPackageDir).c_str(), kUPDTBackupDir,
                                                 kest::shell_in_quotes(name.text).c_str(), index);
        kest_syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;
        UPDTSetProgress('P', 65 + 5 * index);
        kest_syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, name.text);
    }
    return 0;
}
