/*
 * Sets one key in a key-value text file. Null keys or values, and texts holding a newline, are
 * refused. A file that does not exist yet is created holding just the formatted pair. Otherwise
 * every line is streamed into a SafeRewrite temporary file: the first line carrying the key
 * becomes the new pair, later ones are dropped, and the pair is appended when no line carries it.
 * Returns 1 on success, or -1 with the error set.
 */
#include <kest/file.h>

#include <cstdio>
#include <string_view>

#include "sdk/file/key_line.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/file/one_line.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueFile;
using kest::file::LineReader;
using kest::file::SafeRewrite;

extern "C" int KLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
    if (path == nullptr || key == nullptr || value == nullptr || !kest::file::stays_on_one_line(key) ||
        !kest::file::stays_on_one_line(value)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (fmt == nullptr) fmt = "%s=%s\n";

    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        // True only when fprintf reported no error; create_with refuses a path that already
        // exists.
        auto write = [&](FILE *out) { return std::fprintf(out, fmt, key, value) >= 0; };
        return kest::file::create_with(path, write, KEST_HERE);
    }

    SafeRewrite rewrite;
    if (rewrite.begin(in.get(), path) != 0) return -1;
    FILE *out = rewrite.out();

    const std::string_view wanted(key);
    bool written = false;
    bool last_line_ended = true;
    LineReader reader(in.get());
    while (reader.next()) {
        bool ok = true;
        // The key test sees the line only up to its first NUL byte, while the copy writes every
        // byte read.
        if (!kest::file::line_carries_key(std::string_view(reader.data()), wanted)) {
            ok = kest::file::write_text(out, reader.line());
            last_line_ended = reader.ends_with_newline();
        } else if (!written) {
            ok = std::fprintf(out, fmt, key, value) >= 0;
            written = true;
            // Counted as a finished line, as with the default format's trailing newline.
            last_line_ended = true;
        }
        if (!ok) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    // A read error ends the loop like end of file; returning here leaves the temporary file to
    // SafeRewrite's destructor and the target untouched.
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    if (!written) {
        // The new line must not run on from a last line that lacks its newline.
        if ((!last_line_ended && !kest::file::write_text(out, "\n")) || std::fprintf(out, fmt, key, value) < 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    return rewrite.commit() == 0 ? 1 : -1;
}
