/*
 * Replaces or deletes one line of a text file chosen by KLIBFileLineMatch: the first matching
 * line, or the last one with OP_FIND_LAST. A first pass over the open stream finds the target's
 * number. After a rewind, a second pass copies every line into a SafeRewrite temporary file, with
 * `line` plus a newline in the target's place, or nothing there when `line` is null. A missing
 * file is created holding only `line`. Returns 1 on change, 0 when nothing matched, and -1 on
 * error.
 */
#include <kest/file.h>

#include <cstdio>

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

extern "C" int KLIBFileSetLine(const char *path, const char *key, const char *line, int flags) {
    // A null `line` asks for deletion and passes stays_on_one_line.
    if (path == nullptr || key == nullptr || flags < 0 || !kest::file::stays_on_one_line(line)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        // Without a line to set, the file is created empty.
        auto write = [line](FILE *out) { return line == nullptr || write_line(out, line); };
        return kest::file::create_with(path, write, KEST_HERE);
    }
    SafeRewrite rewrite;
    // The status comes from the stream being read, so its owner and mode carry over; begin(path)
    // below does not read it again.
    if (rewrite.inspect(in.get()) != 0) return -1;

    long target = 0;
    {
        LineReader scan(in.get());
        for (long number = 1; scan.next(); ++number) {
            if (KLIBFileLineMatch(scan.data(), key, flags) != 1) continue;
            target = number;
            if (!(flags & OP_FIND_LAST)) break;
        }
        // Without a match, or when asked for the last one, the scan must have
        // seen the whole file.
        bool scanned_all = target == 0 || (flags & OP_FIND_LAST);
        if (scanned_all && !scan.at_end()) {
            KEST_ERR(ERR_KLIB_READ);
            return -1;
        }
    }
    if (target == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        // Not found returns 0, not -1, and the file is untouched.
        return 0;
    }
    std::rewind(in.get());

    if (rewrite.begin(path) != 0) return -1;
    FILE *out = rewrite.out();
    LineReader reader(in.get());
    for (long number = 1; reader.next(); ++number) {
        bool ok = true;
        if (number != target) {
            ok = write_text(out, reader.line());
        } else if (line != nullptr) {
            // The replacement gets its newline even where the old line, being the last, had none.
            ok = write_line(out, line);
        }
        if (!ok) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return rewrite.commit() == 0 ? 1 : -1;
}
