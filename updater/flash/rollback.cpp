// The way back: every partition the write touched, or would have touched,
// is put back from the backup at its old place, with its old FIS entry.
#include <syslog.h>

#include <string>

#include <kest/mtd.h>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"
#include "updater/flash/flash_update.hpp"
#include "updater/run/report.hpp"

int UPDTRollBack(const unsigned char *entries, int count) {
    if (!entries || count <= 0) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    for (int record = 0; record < giPartitionCount; ++record) {
        const UPDTPATCHINFO &patch = gPatchTable[record];
        if (!patch.fneedupdate) {
            kest_syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, patch.part);
            continue;
        }
        int index = GetIdxByName(patch.part, entries, count);
        if (index < 0) {
            kest_syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, record,
                        patch.part);
            return -1;
        }
        const char *device = SzUPDTGetDeviceByName(patch.part);
        if (!device) {
            kest_syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        const unsigned char *before = UPDTFISEntryAt(entries, index);
        UPDTFISName name = UPDTFISEntryName(before);

        if (KESTMTDModifyPartitionSize(device, UPDTFISFlashBase(before), UPDTFISSize(before)) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        if (KESTMTDUnlockPartition(device) != 0) {
            kest_syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, device);
            return -1;
        }
        kest_syslog(LOG_ERR, "%s:%d(%s) KESTMTDErasePartition(%s)...", KEST_HERE, __func__, device);
        if (KESTMTDErasePartition(device) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", __func__);
            return -1;
        }
        std::string command = kest::shell_format("/bin/dd if=\"%s/%s/mtd_%s\" of=\"%s\" bs=131072",
                                                 kest::shell_in_quotes(gszPackageDir).c_str(), kUPDTBackupDir,
                                                 kest::shell_in_quotes(name.text).c_str(),
                                                 kest::shell_in_quotes(device).c_str());
        kest_syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;

        KESTFISENTRY entry =
            UPDTFISRecord(name.text, UPDTFISFlashBase(before), UPDTFISSize(before), UPDTFISDataLength(before));
        if (KESTMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
            kest_syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", __func__);
            return -1;
        }
    }
    return 0;
}
