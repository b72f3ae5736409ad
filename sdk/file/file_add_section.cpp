/*
 * Appends a named section, written from the hash in the given format, to the end of an existing
 * file. If a section of that name is already present the call returns 0 and writes nothing. A
 * missing file is not created.
 */
#include <kest/file.h>

#include <cstdio>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/one_line.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int ErrKLIBFileAddSection(const char *path, const char *name, const KLIBSzHash *hash, const char *fmt) {
    // The format and the texts are checked before anything is written to the file.
    if (path == nullptr || name == nullptr || hash == nullptr || !KLIBFileKeyValueFormatValid(fmt) ||
        !kest::file::section_stays_on_lines(name, hash)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile file = kest::file::open_existing(path, "r+e", KEST_HERE);
    if (!file) return -1;
    bool last_ended = false;
    kest::file::LineReader reader(file.get());
    while (reader.next()) {
        int length = static_cast<int>(reader.length());
        // A matching section ends the call before anything is written.
        if (KLIBFileMatchSection(reader.data(), length, name) == 1) return 0;
        last_ended = reader.ends_with_newline();
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // A last line lacking its newline is completed first, so the section header starts on its own
    // line.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || (!last_ended && !kest::file::write_text(file.get(), "\n"))) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (KLIBSzHashToFile(file.get(), name, hash, fmt) != 0) return -1;
    // The section is only added once it has reached the disk.
    if (!kest::file::sync_and_close(file)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 1;
}
