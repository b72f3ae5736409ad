// The fixed service-account lines the migration adds to the account files
// when the system does not know their names yet.
// Used only inside updater/migration.
#pragma once

inline constexpr const char *kUPDTGroupFile = "/etc/group";
inline constexpr const char *kUPDTPasswdFile = "/etc/passwd";
inline constexpr const char *kUPDTShadowFile = "/etc/shadow";

// True when the system's account lookup (getgrnam, getpwnam) knows a group,
// an account, of that name.
bool UPDTGroupKnown(const char *szName);
bool UPDTUserKnown(const char *szName);

// Adds `szLine` (without its newline) as the first line of the account file
// `szFile`. True when it was added; the library error code tells why not.
bool UPDTAddAccountLine(const char *szFile, const char *szLine);
