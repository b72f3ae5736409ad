/*
 * Rewrites a file through SafeRewrite, dropping each section whose header KLIBFileMatchSection
 * accepts for oldName. In replace mode it writes the hash in that section's place with
 * KLIBSzHashToFile, under newName or else oldName. Other lines are copied as read. It returns 1
 * when a section matched, 0 when none did (the file is still committed, unchanged), or -1 on
 * failure. ErrKLIBFileSetSection is the replace form and requires a hash.
 */
#include <kest/file.h>

#include <cstdio>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KLIBFileModifySection(const char *path, const char *oldName, const char *newName,
                                     const KLIBSzHash *hash, int mode, const char *fmt) {
    if (path == nullptr || oldName == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    kest::file::SafeRewrite rewrite;
    if (rewrite.begin(in.get(), path) != 0) return -1;
    FILE *out = rewrite.out();

    const bool replace = (mode & KLIB_SECTION_REPLACE) != 0;
    bool found = false;
    bool in_target = false;
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        const char *line = reader.data();
        int length = static_cast<int>(reader.length());
        bool copy = true;
        // in_target is set anew at every header, so a drop ends at the next section, and each
        // section with the matching name is handled on its own.
        if (KLIBFileIsSectionLine(line, length)) {
            in_target = KLIBFileMatchSection(line, length, oldName) == 1;
            if (in_target) {
                found = true;
                copy = false;
                // Without KLIB_SECTION_REPLACE, the section's header and entries vanish and only
                // its comment lines stay.
                if (replace && KLIBSzHashToFile(out, newName ? newName : oldName, hash, fmt) != 0) return -1;
            }
        } else if (in_target) {
            // The old section's comments stay, after its new entries.
            copy = line[0] == '#' || line[0] == ';';
        }
        if (copy && !kest::file::write_text(out, reader.line())) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    if (rewrite.commit() != 0) return -1;
    if (!found) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }
    return 1;
}

extern "C" int ErrKLIBFileSetSection(const char *path, const char *oldName, const char *newName,
                                     const KLIBSzHash *hash, const char *fmt) {
    if (hash == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    return KLIBFileModifySection(path, oldName, newName, hash, KLIB_SECTION_REPLACE, fmt);
}
