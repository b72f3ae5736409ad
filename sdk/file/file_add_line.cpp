/*
 * Adds one line to a text file. KLIBFileAddLine creates a missing file holding only the line,
 * appends in place when there is no key and the after flag is set, and otherwise finds the insert
 * position from the key and rewrites the whole file through SafeRewrite. rewrite_with_line copies
 * line by line and inserts before a given line number, or at the end when that number is past the
 * last line. A last line lacking its newline is completed before a line is added after it.
 */
#include <kest/file.h>

#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "sdk/file/add_line.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/file/one_line.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueFile;
using kest::file::LineReader;
using kest::file::SafeRewrite;
using kest::file::write_line;
using kest::file::write_text;

namespace {

// Appends the line at the end of the open file, in place. A last line that
// lacks its newline is completed first, so the two records stay apart.
int append_in_place(UniqueFile &file, const struct stat &status, const char *line) {
    // Only the last byte is read, to learn whether the file already ends with a newline.
    bool complete_last = false;
    if (status.st_size > 0) {
        if (std::fseek(file.get(), -1, SEEK_END) != 0) {
            KEST_ERR(ERR_KLIB_READ);
            return -1;
        }
        int last = std::fgetc(file.get());
        if (last == EOF) {
            KEST_ERR(ERR_KLIB_READ);
            return -1;
        }
        complete_last = last != '\n';
    }
    // C stdio requires a positioning call between reading and writing on an update stream, and
    // this seek to the end also serves that purpose.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || (complete_last && !write_text(file.get(), "\n")) ||
        !write_line(file.get(), line)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (!kest::file::sync_and_close(file)) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return 1;
}

}  // namespace

namespace kest::file {

int rewrite_with_line(FILE *in, SafeRewrite &rewrite, const char *path, const char *line, long insert_at) {
    if (rewrite.begin(path) != 0) return -1;
    FILE *out = rewrite.out();
    LineReader reader(in);
    long number = 1;
    bool last_ended = true;
    // `number` is the line about to be copied. Example: with insert_at 3, the new line is written
    // just before the third input line.
    for (; reader.next(); ++number) {
        if ((number == insert_at && !write_line(out, line)) || !write_text(out, reader.line())) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
        last_ended = reader.ends_with_newline();
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    // After the loop `number` is the line count plus one. Example: in a 2-line file `number` ends
    // at 3, so insert_at 3 appends at the end, while insert_at 2 was already handled in the loop.
    if (insert_at >= number) {
        if ((!last_ended && !write_text(out, "\n")) || !write_line(out, line)) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    return rewrite.commit() == 0 ? 1 : -1;
}

int append_line_by_rewrite(const char *path, const char *line) {
    if (path == nullptr || line == nullptr || !stays_on_one_line(line)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueFile file(std::fopen(path, "re"));
    if (!file) return create_with(path, [line](FILE *out) { return write_line(out, line); }, KEST_HERE);
    SafeRewrite rewrite;
    if (rewrite.inspect(file.get()) != 0) return -1;
    // The largest long is always past the last line, so the line is appended.
    return rewrite_with_line(file.get(), rewrite, path, line, std::numeric_limits<long>::max());
}

}  // namespace kest::file

extern "C" int KLIBFileAddLine(const char *path, const char *key, const char *line, int flags) {
    if (path == nullptr || line == nullptr || flags < 0 || !kest::file::stays_on_one_line(line)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Opened for update, since the in-place append writes through this same handle.
    UniqueFile file(std::fopen(path, "r+e"));
    if (!file) return kest::file::create_with(path, [line](FILE *out) { return write_line(out, line); }, KEST_HERE);

    SafeRewrite rewrite;
    if (rewrite.inspect(file.get()) != 0) return -1;
    // With no key and no after flag, insert_at stays 1 and the line becomes the first line.
    if (key == nullptr && (flags & OP_ADD_AFTER)) return append_in_place(file, rewrite.status(), line);

    // The new line goes just before line `insert_at` (counted from 1), or at
    // the end when that is beyond the last line.
    long insert_at = 1;
    if (key != nullptr) {
        bool found = false;
        LineReader scan(file.get());
        for (long number = 1; scan.next(); ++number) {
            if (KLIBFileLineMatch(scan.data(), key, flags) != 1) continue;
            insert_at = (flags & OP_ADD_AFTER) ? number + 1 : number;
            found = true;
            // With OP_FIND_LAST scanning goes on, so the last match decides the position.
            if (!(flags & OP_FIND_LAST)) break;
        }
        if (!found) {
            KEST_ERR(ERR_KLIB_NOT_FOUND);
            // No match returns 0, not -1, with the not-found code set.
            return 0;
        }
        // The scan consumed the stream, so it is rewound for the rewrite to copy it from the
        // start.
        std::rewind(file.get());
    }

    return kest::file::rewrite_with_line(file.get(), rewrite, path, line, insert_at);
}
