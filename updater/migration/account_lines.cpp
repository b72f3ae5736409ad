#include "updater/migration/account_lines.hpp"

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <kest/file.h>

bool UPDTGroupKnown(const char *szName) { return ::getgrnam(szName) != nullptr; }

bool UPDTUserKnown(const char *szName) { return ::getpwnam(szName) != nullptr; }

bool UPDTAddAccountLine(const char *szFile, const char *szLine) {
    return KLIBFileAddLine(szFile, nullptr, szLine, 0) > 0;
}

UPDTAccountAdded UPDTAddServiceAccount(const UPDTServiceAccount &account) {
    if (!UPDTUserKnown(account.name) && !UPDTAddAccountLine(kUPDTPasswdFile, account.passwd_line))
        return UPDTAccountAdded::kPasswdFailed;
    // A run cut off between the two lines left the account without its
    // password entry: the next run completes it.
    if (::getspnam(account.name) == nullptr && !UPDTAddAccountLine(kUPDTShadowFile, account.shadow_line))
        return UPDTAccountAdded::kShadowFailed;
    return UPDTAccountAdded::kDone;
}
