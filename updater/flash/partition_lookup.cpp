// Finding a partition's device, its FIS entry, and whether it may move.
#include <strings.h>
#include <syslog.h>

#include <cstring>

#include "sdk/support/log.hpp"
#include "updater/flash/fis_entry.hpp"
#include "updater/flash/flash_plan.hpp"

const char *SzUPDTGetDeviceByName(const char *name) {
    if (!name) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    for (const UPDTDEVICEMAP *entry = gDeviceTable; entry->name; ++entry)
        if (strcasecmp(entry->name, name) == 0) return entry->device;
    kest_syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return nullptr;
}

int GetIdxByName(const char *name, const unsigned char *entries, int count) {
    if (!name || !entries) {
        kest_syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int index = 0; index < count; ++index)
        if (strcasecmp(UPDTFISEntryName(UPDTFISEntryAt(entries, index)).text, name) == 0) return index;
    kest_syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, name);
    return -1;
}

int UPDTIsFixedPartition(const char *name) {
    // The boot loader too: moving or shrinking it would leave an appliance
    // that cannot start, and a data length of 0 makes it look all spare.
    static const char *const kFixed[] = {"RedBoot", "kestcfg", "vendor", "RedBoot Config", "FIS Directory"};
    if (!name) return 0;
    for (const char *fixed : kFixed)
        if (strcasecmp(fixed, name) == 0) return 1;
    return 0;
}
