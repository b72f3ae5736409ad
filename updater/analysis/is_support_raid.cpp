// Whether the system partition is the RAID device: a factory setting, so it
// cannot change while the updater runs.
#include <kest/file.h>

#include "updater/analysis/analyze.hpp"

namespace {

int g_support_raid = -1;  // -1: not read yet

}  // namespace

int KESTIsSupportRAID(void) {
    if (g_support_raid < 0) g_support_raid = KLIBFileKeyValueIs("/etc.defaults/kestinfo.conf", "supportraid", "yes");
    return g_support_raid;
}

void KESTIsSupportRAIDForget(void) { g_support_raid = -1; }
