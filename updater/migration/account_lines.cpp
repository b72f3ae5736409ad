#include "updater/migration/account_lines.hpp"

#include <grp.h>
#include <pwd.h>

#include <kest/file.h>

bool UPDTGroupKnown(const char *szName) { return ::getgrnam(szName) != nullptr; }

bool UPDTUserKnown(const char *szName) { return ::getpwnam(szName) != nullptr; }

bool UPDTAddAccountLine(const char *szFile, const char *szLine) {
    return KLIBFileAddLine(szFile, nullptr, szLine, 0) > 0;
}

UPDTAccountAdded UPDTAddServiceAccount(const UPDTServiceAccount &account) {
    if (UPDTUserKnown(account.name)) return UPDTAccountAdded::kDone;
    if (!UPDTAddAccountLine(kUPDTPasswdFile, account.passwd_line)) return UPDTAccountAdded::kPasswdFailed;
    if (!UPDTAddAccountLine(kUPDTShadowFile, account.shadow_line)) return UPDTAccountAdded::kShadowFailed;
    return UPDTAccountAdded::kDone;
}
