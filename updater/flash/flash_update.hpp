// Changing the flash: backup of every partition, the write with read-back,
// and the way back from the backup.
#pragma once

#include <vector>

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
// was before the update. Each copy is checked before anything is erased; a
// partition whose copy is unusable is left alone when the write never
// reached it. Each partition gets three rounds of placement, erase, copy and
// read-back, a failing one does not stop the others, and the FIS directory
// is put back last. Returns 0 when everything holds its old contents again,
// or -1 (each partition that could not be restored logged by name).
int UPDTRollBack(const unsigned char *entries, int count);

// The way back shared by the rollback and the recovery of an interrupted
// update: the partitions of `entries` at `indexes`, then the FIS directory.
// With `only_changed`, a partition that already holds its copy at its old
// place is not erased. Messages name `function`. Returns 0 or -1 as UPDTRollBack.
int UPDTRestoreFromBackup(const unsigned char *entries, int count, const std::vector<int> &indexes, bool only_changed,
                          const char *function);

// Finds an update that a kill or a power loss interrupted (its journal in the
// backup folder) and resolves it before this run changes anything: a flash
// stage that may have changed the flash is rolled back from its backup with
// `restore` (given the entries as they were before, and their count; null:
// the FIS flash's way back, every changed partition), a completed one is
// only cleaned up; the journal and the backup set then go. Returns 0
// (nothing found, or resolved), or -1 (logged) when the old flash could not
// be restored: the journal and the backup set are kept for the next run.
int UPDTResolveInterruptedUpdate(int (*restore)(const unsigned char *entries, int count));
