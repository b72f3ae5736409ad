// Progress of the flash write, shared by the write, the copy and the verify:
// every byte of an image is written once and read back once.
// Used only inside updater/flash.
#pragma once

#include <cstdint>

extern int64_t gcbProgressTotal;  // twice the bytes of all images to write
extern int64_t gcbProgressDone;   // bytes written plus bytes read back so far

// The percentage of stage 'P' the counters stand for: 60 to 100.
int UPDTFlashPercent(void);

// Writes the percentage of the counters to the progress file when it is
// not the record written last.
void UPDTReportFlashProgress(void);
