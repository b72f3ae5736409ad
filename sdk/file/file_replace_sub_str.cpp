/*
 * Replaces every occurrence of a non-empty text with another throughout a file, line by line,
 * writing through SafeRewrite. It commits only when something was replaced. It returns the
 * replacement count, 0 when the text never occurs, or -1 on failure.
 */
#include <kest/file.h>

#include <cstdio>
#include <string_view>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::file::write_text;

extern "C" int KLIBFileReplaceSubStr(const char *path, const char *szOld, const char *szNew) {
    if (path == nullptr || szOld == nullptr || szNew == nullptr || szOld[0] == '\0') {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    kest::file::SafeRewrite rewrite;
    if (rewrite.begin(in.get(), path) != 0) return -1;
    FILE *out = rewrite.out();

    const std::string_view old_text(szOld);
    int count = 0;
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        std::string_view rest = reader.line();
        bool ok = true;
        // Each search resumes after the replaced text, so the new text is never searched again and
        // matches do not overlap: replacing "aa" with "b" in "aaa" gives "ba", with a count of 1.
        for (size_t at = rest.find(old_text); ok && at != std::string_view::npos; at = rest.find(old_text)) {
            ok = write_text(out, rest.substr(0, at)) && write_text(out, szNew);
            rest.remove_prefix(at + old_text.size());
            ++count;
        }
        if (!ok || !write_text(out, rest)) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    if (count == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return rewrite.commit() == 0 ? count : -1;
}
