// Internal: the access type of a share and its two smb.conf keys.
#pragma once

namespace kest::share {

// The access type of "guest ok" and "writeable" (yes/yes 2, yes/no 1,
// no/no 4, compared exactly). Returns it, or -1 with 0x0D00 (a missing
// value) or 0x8000 (any other combination).
int type_from_conf(const char *guest_ok, const char *writeable);

// The two values that write the access type `type` back: bit 4 gives
// "no"/"no"; otherwise "guest ok" is "yes" and "writeable" is "yes" with
// bit 2, "no" with bit 1. Returns 0, or -1 with 0x0D00 (type 0 or less) or
// 0xB600 (none of the bits 1, 2, 4).
int type_to_conf(int type, const char **guest_ok, const char **writeable);

}  // namespace kest::share
