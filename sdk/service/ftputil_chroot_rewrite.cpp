// The steps the FTP chroot list operations share: reading names from the
// list file and rewriting it.
#include <kest/error.h>
#include <kest/ftp.h>
#include <kest/unicode.h>

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/service/ftputil_chroot.hpp"
#include "sdk/support/errno_text.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace kest::ftp {

UniqueFile open_list(bool &missing, const char *who, int line) {
    UniqueFile in(std::fopen(SZF_FTP_CHROOT_CONF, "re"));
    missing = !in && errno == ENOENT;
    if (!in && !missing) {
        int error = errno;
        KEST_ERR(ERR_KLIB_OPEN);
        kest_syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", who, line, kest::errno_text(error).c_str());
    }
    return in;
}

std::string_view line_name(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') return {};
    return line;
}

bool same_name(const char *a, const char *b) {
    // Text the collator cannot take (not UTF-8) still equals itself.
    return std::strcmp(a, b) == 0 || KLIBUnicodeUTF8StrCaseCmp(a, b) == 0;
}

int find_name(const KLIBSzList *names, const char *name) {
    for (int index = 0; index < names->nItem; ++index) {
        if (same_name(KLIBSzListGet(names, index), name)) return index;
    }
    return -1;
}

int rewrite_list(FILE *in, const std::function<bool(const char *name)> &keep,
                 const std::function<bool(FILE *out)> &append) {
    kest::file::SafeRewrite rewrite;
    if (rewrite.begin(in, SZF_FTP_CHROOT_CONF) != 0) return -1;
    FILE *out = rewrite.out();
    kest::file::LineReader reader(in);
    std::string name;
    while (reader.next()) {
        std::string_view found = line_name(reader.line());
        if (found.empty()) continue;
        name.assign(found);
        if (!keep(name.c_str())) continue;
        if (!kest::file::write_line(out, name)) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    // A list cut short by a read error would lose the names after it.
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    if (!append(out)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return rewrite.commit();
}

}  // namespace kest::ftp
