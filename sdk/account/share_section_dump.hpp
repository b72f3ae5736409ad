// Internal: the sections of smb.conf as the share database writes them.
#pragma once

#include <kest/share.h>
#include <kest/szlist.h>

#include <cstdio>

namespace kest::share {

// Writes a reserved section: "[name]" from the list's first entry, then
// every further entry indented by a tab. Returns 0, or -1 with 0x0D00 (an
// empty list) or 0x0B00.
int dump_reserved_section(FILE *out, const KLIBSzList *lines);

// Writes a share section in the fixed layout, every user list framed by
// "nobody" and the valid users made of the read and write lists. Returns
// 0, or -1 with 0x0B00, 0x0200 or the code of the access type.
int dump_share_section(FILE *out, const KESTSHARE *share);

}  // namespace kest::share
