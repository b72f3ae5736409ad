// The last steps of a completed flash stage, shared by the FIS and the
// disk-on-chip paths.
#pragma once

// The system archive a package may carry, and the name it gets on the volume.
inline constexpr const char *kUPDTSystemArchive = "hda1.tgz";

// Moves "hda1.tgz" of the package directory to the volume as
// "KestUpgrade.tar.gz" when the package holds one; a failed move is logged
// with `function` as the position.
void UPDTMoveSystemArchive(const char *function);

// Removes the backup folder of the package directory (logged "szCmd=[...]"),
// its update journal first, so that a journal never outlives its backups.
void UPDTRemoveBackupDir(void);

// Exit code of a run whose rollback could not put every partition back: the
// flash is in no known state, and the backup folder with its journal stays
// for the next run to restore from.
inline constexpr int kUPDTFlashNotRestored = 25;

// Leaves the user the message that the flash is not in a known state and
// what to do. Returns kUPDTFlashNotRestored.
int UPDTFlashNotRestored(void);
