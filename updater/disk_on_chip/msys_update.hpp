// The flash update of an appliance with an M-Systems disk-on-chip, in place
// of the FIS path of the run sequence: the folder's interface to the run.
#pragma once

// Runs the flash stage and the configuration update of a disk-on-chip
// appliance: layout, plan, backup, write (re-dividing the chip when an image
// outgrew its partition), migration, and on failure the rollback; moves
// "hda1.tgz" to the volume and removes the backup folder. Moves `*pchStage`
// on as it writes the progress file. Returns the exit code: 0, 15 (backup),
// 17 (migration), 18 (layout), 19 (plan), 20 (write) or 25 (the rollback
// could not restore every partition; the backup folder is kept).
int UPDTMSysUpdate(char *pchStage);

// Puts the whole chip back as `pEntries` (8 entries, the layout before an
// interrupted update) describe it: the old division, then every partition
// from the backup folder. Returns 0, or -1 (logged).
int UPDTMSysRestoreAll(const unsigned char *pEntries, int count);
