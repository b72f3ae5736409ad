/*
 * Checking an unpacked update package before anything of it runs: the
 * appliance's interface calls this before it starts the package's own
 * updater, which could otherwise be anyone's program.
 */
#ifndef KEST_PACKAGE_H
#define KEST_PACKAGE_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Checks the package in the folder `szDir` as the updater checks it, with
 * the installed keys ("/etc.defaults/update_keys") and the policy
 * ("update_require_signed" in "/etc.defaults/kestinfo.conf"), and with its
 * "updater" program among the files that must be listed in the manifest.
 * Returns 0 when the package may be run; -1 with the reason, one line, in
 * `szReason` (cut to `cbReason` bytes; may be NULL) and 0x0D00 (NULL
 * folder), 0x0900 (the folder cannot be opened) or 0x4000 (damaged, not
 * signed as the policy needs, or a file not listed). */
int KESTPackageVerify(const char *szDir, char *szReason, int cbReason);

KEST_END_DECLS

#endif
