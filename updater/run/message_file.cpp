// The message file: the one sentence the user must read when a run stops.
#include <kest/file.h>

#include "updater/run/report.hpp"

void UPDTSetExtraMessage(const char *text) {
    KLIBFileSetKeyValue(kUPDTMessageFile, "extramsg", text, "%s=\"%s\"\n");
}
