// The configuration migration: the one-time fix-ups that bring the installed
// configuration to what the new firmware expects, in three phases of the run
// sequence, each step guarded by its migration flag (migration_flags.hpp).
#pragma once

#include <ctime>

// The migration's messages name the program's main source as their position,
// whichever of its files reports them; the line is the reporting line.
inline constexpr const char *kUPDTSourceName = "updater.cpp";
#define UPDT_HERE kUPDTSourceName, __LINE__

inline constexpr const char *kUPDTKestInfo = "/etc/kestinfo.conf";

// Removes the temporary files ("<file>.XXXXXX", older than `run_start`)
// that a run killed while rewriting one of the files the update changes left
// beside it. Each removal is logged.
void UPDTRemoveStaleTemporaries(const struct timespec &run_start);

// Phase 1, before the flash plan: the pre-flash fix-ups whose flags are set,
// in their fixed order. Returns 0; 20 when the FIS directory repair failed or
// 21 when the FTP passive-port fix-up failed (the later steps are then not
// run). The other steps' failures are only logged.
int UPDTPreFlashFixups(void);

// Phase 2, after the new images are written: the mode of the photo index
// folders, then the database start and UPDTUpgradePhotoDb when a media
// database flag is set. Reports nothing.
void UPDTMediaFixups(void);

// Phase 3, the configuration update pass: obsolete files and crontab lines
// removed, service accounts, MTU and language keys fixed. Every step runs;
// returns 0, or -1 when a step whose failure fails the update (the removals,
// the FTP accounts, the old writeable configuration) failed.
int UPDTUpdateConfig(void);

// Alters, drops or dumps the media databases as the flags ask, then
// re-indexes all media. Expects the database server to run; checks nothing.
void UPDTUpgradePhotoDb(void);

// Caps the FTP passive port range of "/etc/kestinfo.conf" at 128 ports.
// Returns 0, or -1 when a port key cannot be read or the new high port
// cannot be written.
int UpdateFTPPassivePortRange(void);

// Replaces the numeric code page in `szKey` of "/etc/kestinfo.conf" by its
// language code ("936" becomes "chs"; anything unknown or missing, "enu").
// A failed write is only logged.
void UPDTFixCodepageKey(const char *szKey);

// Makes "language", "maillang" and "codepage" agree with the serial number's
// region: on region "M" every one that is not "jpn" gets its default, on any
// other region every one that is "jpn" does. Always returns 0.
int UPDTFixJpnLanguage(void);
