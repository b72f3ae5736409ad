#include <kest/error.h>
#include <kest/ftp.h>

#include <cstdio>

#include "sdk/file/one_line.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/service/ftputil_chroot.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

namespace {

// Writes each name of the list once (the first spelling of a name that the
// list holds in several), skipping empty filler items.
bool write_names(FILE *out, const KLIBSzList *names) {
    for (int index = 0; index < names->nItem; ++index) {
        const char *name = KLIBSzListGet(names, index);
        if (*name == '\0' || kest::ftp::find_name(names, name) != index) continue;
        if (!kest::file::write_line(out, name)) return false;
    }
    return true;
}

}  // namespace

extern "C" int KESTFTPAddChrootUser(KLIBSzList *pslNames) {
    if (pslNames == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // A name holding a newline would put a second name into the list.
    for (int index = 0; index < pslNames->nItem; ++index) {
        if (!kest::file::stays_on_one_line(KLIBSzListGet(pslNames, index))) {
            KEST_ERR(ERR_KLIB_BAD_PARAMETER);
            return -1;
        }
    }
    auto write_list = [pslNames](FILE *out) { return write_names(out, pslNames); };
    kest::UniqueFile in(std::fopen(SZF_FTP_CHROOT_CONF, "re"));
    if (!in) return kest::file::create_with(SZF_FTP_CHROOT_CONF, write_list, KEST_HERE) < 0 ? -1 : 0;

    auto keep_and_drop_from_list = [pslNames](const char *name) {
        for (int index; (index = kest::ftp::find_name(pslNames, name)) >= 0;) SzKLIBSzListRemove(pslNames, index);
        return true;
    };
    return kest::ftp::rewrite_list(in.get(), keep_and_drop_from_list, write_list);
}
