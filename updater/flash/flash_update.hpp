// Changing the flash: backup of every partition, the write with read-back,
// and the way back from the backup.
#pragma once

// Name of the backup folder inside the package directory.
inline constexpr const char *kUPDTBackupDir = "b@ckup";

// Copies every partition of the FIS directory (`count` entries) into a fresh
// backup folder as "mtd_<name>", writing progress 30, 35, ... after each.
// Returns 0, or -1 (logged) at the first failing step.
int UPDTBackupOldPartition(const unsigned char *entries, int count);

// Writes every partition the patch table marks: resizes the plan first when
// an image outgrew its partition, then per partition places, unlocks,
// erases, writes and verifies (three attempts) and records it in the FIS
// directory, with progress 60 to 100. Returns 0, or -1 (logged).
int UPDTDoPatch(const unsigned char *entries, int count);

// Puts every partition the patch table marks back from the backup folder,
// at the place and with the FIS entry of `entries`, the FIS directory as it
// was before the update. Returns 0, or -1 (logged) at the first partition
// that cannot be restored; later ones are then left as they are.
int UPDTRollBack(const unsigned char *entries, int count);
