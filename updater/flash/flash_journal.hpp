// The update journal: a small record next to the backup set
// ("b@ckup/journal") that says how far the flash stage has come, so that the
// run after a kill or a power loss finds a half-done update and resolves it.
//
// One line per step, appended before the step is taken; a line the next
// run decides by is synced to disk first (the others reach it with the
// next synced line):
//
//   kest-update-journal 1                       created with the backup set
//   backup <base> <size> <datalen> <bytes> <sha256> <name>
//                                               one per partition, once its copy
//                                               was read back and matched
//   flash                                       every copy is in place; from here
//                                               on the flash may change
//   place <record> <start> <size> <name>        the write moves on to a partition
//   placed <name> | refused <name>              the kernel placed it there, or not
//   erase|write|verify <record> <attempt> <name>
//   fis <record> <name>                         its new FIS entry is recorded
//   written                                     every partition holds its image
//   rollback <name> | restored <name> | fisdir  the way back, step by step
//   done                                        the update is complete; only the
//                                               clean-up is left
//
// Numbers are hexadecimal with 0x, names last (they may hold spaces). A line
// cut short by a power loss is ignored. The journal is removed before the
// backup set, so a journal always has every copy it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File name of the journal inside the backup folder.
inline constexpr const char *kUPDTJournalName = "journal";
// The appliance's key for the journal's MACs (made on first use, mode 0600),
// and the run number of the journal now alive (none when no update is under
// way). Both are root's alone: whoever can write the package directory can
// write neither.
inline constexpr const char *kUPDTJournalKeyFile = "/etc.defaults/update_journal.key";
inline constexpr const char *kUPDTJournalRunFile = "/etc.defaults/update_journal.run";

// One partition as its backup copy holds it.
struct UPDTJournalBackup {
    std::string name;
    uint32_t flash_base = 0, size = 0, data_length = 0;  // its FIS entry before the update
    uint64_t bytes = 0;                                 // length of the copy
    std::string digest;                                 // SHA-256 of the copy, hex
};

// A region of the flash the write placed a partition on (and then erased).
struct UPDTJournalPlacement {
    std::string name;
    uint32_t start = 0, size = 0;
};

// What a journal holds.
struct UPDTJournal {
    bool found = false;         // a journal file exists
    bool trusted = false;       // it is this appliance's own, of its last update: only then is it acted on
    bool flash = false;         // the flash may have changed ("flash" was reached)
    bool done = false;          // the update completed ("done")
    bool written = false;       // every new image written ("written"), no way back begun since
    std::vector<UPDTJournalBackup> backups;
    std::vector<UPDTJournalPlacement> placements;
    std::string last_step;      // the last complete line, for the log
    std::string chain;          // MAC of the last line, to append after it
};

// Makes the backup folder afresh in the package directory, a folder of this
// process's user with mode 0700, and keeps it open: every copy and the
// journal are reached through it, whatever its name comes to mean later. An
// earlier folder of this user's own is removed first ("szCmd=[/bin/rm -rf
// ...]"); a link or another user's entry of that name is left as it is and
// the call fails. Returns 0, or -1 (logged).
int UPDTBackupDirMake(void);

// Descriptor of the backup folder this run made or checked, or -1.
int UPDTBackupDirFd(void);

// Lets go of the backup folder (and the open journal).
void UPDTBackupDirClose(void);

// Opens the copy of partition `name` in the backup folder with `flags`
// (links are never followed; created with mode 0600). Returns the
// descriptor, or -1 with errno.
int UPDTBackupOpen(const char *name, int flags);

// Starts a fresh journal in the backup folder (UPDTBackupDirMake), under a
// new run number, and keeps it open for UPDTJournalStep. Returns 0, or -1
// (logged).
int UPDTJournalBegin(void);

// Reopens the journal of the package directory to append to it, as a run
// that finishes an interrupted update does. Returns 0, or -1 (logged).
int UPDTJournalContinue(void);

// Records a verified backup copy (a "backup" line) and keeps it, and the
// copy's file status, for UPDTJournalBackups and UPDTBackupUnchanged.
// Returns 0, or -1 (logged).
int UPDTJournalAddBackup(const UPDTJournalBackup &backup);

// Appends one step, synced when the next run decides by it. Returns 0 (also when no journal is open:
// a group update keeps none), or -1 (logged) when it could not be written.
int UPDTJournalStep(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The partitions the open journal has backups of (empty when none is open).
const std::vector<UPDTJournalBackup> &UPDTJournalBackups(void);

// Reads the journal of the package directory. Only the journal of this
// appliance's last update, in a backup folder of the updater's own, with
// every line's MAC good, is trusted; anything else is found but untrusted
// (logged) and must not be acted on.
UPDTJournal UPDTJournalRead(void);

// Closes the open journal and removes the file, syncing the folder, so that
// the backup set can go after it. Returns 0, or -1 (logged).
int UPDTJournalRemove(void);

// SHA-256 (hex) of the first `limit` bytes of `path` (all of it when
// `limit` is 0), and in `*bytes` the number read. Empty when it cannot be
// read or ends before `limit`.
std::string UPDTFileDigest(const char *path, uint64_t limit, uint64_t *bytes);

// SHA-256 (hex) of the file `copy`, read back side by side with `original`,
// and in `*bytes` its length. Empty when either cannot be read or they
// differ in any byte or in length.
std::string UPDTCopyDigest(const char *copy, const char *original, uint64_t *bytes);

// Checks a backup copy against the journal's record of it: readable, of the
// length and contents it was written with. True when it can be restored from.
bool UPDTBackupIsSound(const UPDTJournalBackup &backup);

// True while the copy of `backup`, recorded by UPDTJournalAddBackup in this
// run, is still the file that was read back then: the same file, length and
// modification and change times. The check before a partition is written:
// the copy was compared in full moments before, and the way back reads it in
// full again (UPDTBackupIsSound) before it restores from it.
bool UPDTBackupUnchanged(const UPDTJournalBackup &backup);

// Path of the copy of partition `name` in the backup folder.
std::string UPDTBackupPath(const char *name);
