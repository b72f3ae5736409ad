// The last steps of a completed flash stage, shared by the FIS and the
// disk-on-chip paths.
#pragma once

// Moves "hda1.tgz" of the package directory to the volume as
// "KestUpgrade.tar.gz" when the package holds one; a failed move is logged
// with `function` as the position.
void UPDTMoveSystemArchive(const char *function);

// Removes the backup folder of the package directory (logged "szCmd=[...]").
void UPDTRemoveBackupDir(void);
