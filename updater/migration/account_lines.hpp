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

// A service account: its name and its fixed "/etc/passwd" and "/etc/shadow"
// lines.
struct UPDTServiceAccount {
    const char *name;
    const char *passwd_line;
    const char *shadow_line;
};

enum class UPDTAccountAdded { kDone, kPasswdFailed, kShadowFailed };

// Adds the account's passwd line unless the system knows the name already,
// then its shadow line unless the shadow file has the name, each as the
// first line of its file. After a failed passwd line the shadow line is not
// tried.
UPDTAccountAdded UPDTAddServiceAccount(const UPDTServiceAccount &account);
