/*
 * Holds the updater's process-global run state and the two built-in flash layouts: standard with
 * eight partitions, lumo with six. UPDTSelectEdition must run before the working tables are read.
 * It copies the chosen layout into gPatchTable and gDeviceTable, whose trailing zero records end
 * them. It also derives the partition count, the edition flag and the FIS directory's device from
 * that layout.
 */
#include "updater/run/run_state.hpp"

#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <iterator>

char gszVolume[32] = "/volume1";
char gszPackageDir[256];
char gszDevMtdPartition[16];
int gblGroupUpdate;
int gblLumo;
int gblNoInitrd;
int giPartitionCount;
int gblMtdDriverBuffer = 1;
char chStage = 'A';
uint32_t gEraseBlockSize;

UPDTPATCHINFO gPatchTable[kUPDTMaxPartitions + 1];
UPDTDEVICEMAP gDeviceTable[kUPDTMaxPartitions + 1];

namespace {

// The flash layouts of the two editions, in flash-plan order.
const UPDTPATCHINFO kStandardPatchTable[] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
    {"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"kestcfg", "kestcfg", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
    {},
};

// UPDTSelectEdition copies as many device entries as there are patch records, so each device table
// must list the same partitions, in the same order, as its patch table.
const UPDTDEVICEMAP kStandardDeviceTable[] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"},
    {"vendor", "/dev/mtd4"},
    {"kestcfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"},
    {"FIS Directory", "/dev/mtd7"},
    {nullptr, nullptr},
};

const UPDTPATCHINFO kLumoPatchTable[] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
    {},
};

const UPDTDEVICEMAP kLumoDeviceTable[] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"},
    {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

}  // namespace

void UPDTSelectEdition(int lumo) {
    const UPDTPATCHINFO *patches = lumo ? kLumoPatchTable : kStandardPatchTable;
    const UPDTDEVICEMAP *devices = lumo ? kLumoDeviceTable : kStandardDeviceTable;
    // std::size counts the closing empty record, so subtracting one gives 8 for the standard
    // layout and 6 for lumo.
    int count = lumo ? static_cast<int>(std::size(kLumoPatchTable)) - 1
                     : static_cast<int>(std::size(kStandardPatchTable)) - 1;

    // Clearing both tables first keeps every record past a six-partition layout zero, so a switch
    // from standard to lumo still leaves the terminators in place.
    std::fill(std::begin(gPatchTable), std::end(gPatchTable), UPDTPATCHINFO{});
    std::fill(std::begin(gDeviceTable), std::end(gDeviceTable), UPDTDEVICEMAP{nullptr, nullptr});
    std::copy(patches, patches + count, gPatchTable);
    std::copy(devices, devices + count, gDeviceTable);
    giPartitionCount = count;
    gblLumo = lumo ? 1 : 0;
    gszDevMtdPartition[0] = '\0';
    // The search stops at the null-named terminator; with no "FIS Directory" entry the device
    // stays an empty string.
    for (const UPDTDEVICEMAP *entry = devices; entry->name; ++entry)
        if (strcasecmp(entry->name, "FIS Directory") == 0)
            std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", entry->device);
}
