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
// partition that still holds its recorded copy at its old place (the write
// never reached it, or failed before it changed anything) is left as it is. Each partition gets three rounds of placement, erase, copy and
// read-back, a failing one does not stop the others, and the FIS directory
// is put back last. Returns 0 when everything holds its old contents again,
// or -1 (each partition that could not be restored logged by name).
int UPDTRollBack(const unsigned char *entries, int count);

// The way back shared by the rollback and the recovery of an interrupted
// update: the partitions of `entries` at `indexes`, then the FIS directory.
// A partition that already holds its recorded copy at its old place is not
// touched and counts as restored. Messages name `function`. Returns 0 or -1
// as UPDTRollBack.
int UPDTRestoreFromBackup(const unsigned char *entries, int count, const std::vector<int> &indexes,
                          const char *function);

// Results of UPDTResolveInterruptedUpdate besides -1.
inline constexpr int kUPDTNothingInterrupted = 0;   // no update was cut short (leftovers removed)
inline constexpr int kUPDTFlashRestored = 1;        // the old flash was put back
inline constexpr int kUPDTFlashAlreadyWritten = 2;  // the flash holds the new images; the steps after the write are left
inline constexpr int kUPDTJournalUntrusted = 3;     // a journal is there that is not this appliance's own: nothing done

// Finds an update that a kill or a power loss interrupted (its journal in the
// backup folder) and resolves it before this run changes anything: a flash
// stage that may have changed the flash is rolled back from its backup with
// `restore_all` (given the entries as they were before, and their count;
// null: the FIS flash's way back, every changed partition) while termination
// requests are held, and the journal and the backup set then go; a
// completed one is only cleaned up. On the FIS flash (`restore_all` null), a
// journal that shows every new image written and no way back begun is kept
// and reopened: the caller finishes the steps after the write, and rolls back
// with UPDTRollBackInterrupted when they fail. Returns one of the results
// above, or -1 (logged) when the old flash could not be restored: the
// journal and the backup set are kept for the next run. A journal that is
// not trusted (UPDTJournalRead) is never acted on: no restore, no shortcut,
// nothing removed (kUPDTJournalUntrusted).
int UPDTResolveInterruptedUpdate(int (*restore_all)(const unsigned char *entries, int count));

// The same for a run that cannot go on with the package (refused, or
// unfit): an interrupted update is always put back, also one whose new
// images were all written, since the steps after the write need the package.
int UPDTPutBackInterruptedUpdate(int (*restore_all)(const unsigned char *entries, int count));

// The way back of an update that the previous run had written and this run
// finishes (kUPDTFlashAlreadyWritten): every partition the journal's backups
// name that no longer holds its copy, then the FIS directory. Returns 0 or -1
// as UPDTRollBack.
int UPDTRollBackInterrupted(void);
