/*
 * The FTP chroot list: the accounts that the FTP service confines to their
 * home folders, one name a line in "/usr/kest/etc/ftpchroot.conf".
 *
 * Names compare without regard to case. Lines that begin with '#' and empty
 * lines are ignored when reading and are not carried over when the file is
 * rewritten. A change rewrites the whole file through a temporary file made
 * with mkstemp() beside it, synced, given the old file's owner and mode, and
 * renamed over it, so a failure leaves the file as it was. No lock is taken:
 * callers serialise changes (the account operations hold their locks).
 */
#ifndef KEST_FTP_H
#define KEST_FTP_H

#include <kest/kest_defs.h>
#include <kest/szlist.h>

KEST_BEGIN_DECLS

#define SZF_FTP_CHROOT_CONF "/usr/kest/etc/ftpchroot.conf"

/* Makes every name of `pslNames` appear once in the list file, after the
 * names already there; a missing file is created holding the names in list
 * order. Names that the file holds already are removed from `pslNames`.
 * Returns 0, or -1 with 0x0D00 (null list, a name holding a newline), 0x0900
 * (file or temporary file cannot be opened or created), 0x0B00 (write, sync,
 * mode or close failed), 0x2700 (status unreadable) or 0x2800 (rename). */
int KESTFTPAddChrootUser(KLIBSzList *pslNames);

/* Removes every line whose name is in `pslNames`. A missing file is not an
 * error. Returns 0, or -1 with 0x0D00 (null list), 0x0900, 0x0B00, 0x2700
 * or 0x2800 as KESTFTPAddChrootUser. */
int KESTFTPDeleteChrootUser(const KLIBSzList *pslNames);

/* Appends every name of the list file to the list *ppslNames (which may
 * move). Returns the number of entries the list holds afterwards; 0 when the
 * file does not exist; -1 with 0x0D00 (null argument), 0x0900 (cannot be
 * opened), 0x0A00 (read failed) or the list's own code (0x0200). */
int KESTFTPEnumChrootUser(KLIBSzList **ppslNames);

KEST_END_DECLS

#endif
