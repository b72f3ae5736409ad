// Internal: the "/etc/group" line of a group.
#pragma once

namespace kest::account {

// Formats "name:x:gid:members" into the growable buffer *buffer of *size
// bytes from a canonical member list (comma-separated, without "nobody").
// Above gid 65535 (compared unsigned) the member field is framed by
// "nobody": "nobody,a,b,nobody", or "nobody,nobody" without members.
// Returns the length with the NUL, or -1 with 0x0D00 or 0x0200.
int format_group_line(const char *name, int gid, const char *members, char **buffer, int *size);

}  // namespace kest::account
