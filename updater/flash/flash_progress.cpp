#include "updater/flash/flash_progress.hpp"

#include "updater/run/report.hpp"

int64_t gcbProgressTotal;
int64_t gcbProgressDone;

int UPDTFlashPercent(void) {
    // Nothing to write: nothing done yet. An image that grew after it was
    // planned must not push the record past 100 (and past its padding).
    if (gcbProgressTotal <= 0 || gcbProgressDone <= 0) return 60;
    if (gcbProgressDone >= gcbProgressTotal) return 100;
    return static_cast<int>(60 + (gcbProgressDone * 40) / gcbProgressTotal);
}

void UPDTReportFlashProgress(void) { UPDTSetProgressOnChange('P', UPDTFlashPercent()); }
