/*
 * Pushes each name of the FTP chroot list file onto a list the caller already holds and returns
 * that list's total item count. A missing file adds nothing and returns 0. A push or read failure
 * returns -1, and names already pushed stay in the list.
 */
#include <kest/error.h>
#include <kest/ftp.h>

#include <syslog.h>

#include <cstdio>
#include <string>

#include "sdk/file/line_reader.hpp"
#include "sdk/service/ftputil_chroot.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KESTFTPEnumChrootUser(KLIBSzList **ppslNames) {
    if (ppslNames == nullptr || *ppslNames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    bool missing = false;
    kest::UniqueFile in = kest::ftp::open_list(missing, KEST_HERE);
    if (!in) return missing ? 0 : -1;
    kest::file::LineReader reader(in.get());
    std::string name;
    while (reader.next()) {
        std::string_view found = kest::ftp::line_name(reader.line());
        if (found.empty()) continue;
        name.assign(found);
        if (KLIBSzListPush(ppslNames, name.c_str()) < 0) {
            kest_syslog(LOG_ERR, "%s(%d) KLIBSzListPush failed!! err=[%d]", KEST_HERE, KLIBErrGet());
            return -1;
        }
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // This count includes items the list held before the call, although a missing file returns 0
    // whatever the list holds.
    return (*ppslNames)->nItem;
}
