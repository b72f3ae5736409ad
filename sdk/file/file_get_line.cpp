/*
 * Finds a line of a file that KLIBFileLineMatch accepts for the key and flags, and copies it
 * without its newline into the caller's buffer. It returns the copied length plus one, 0 when no
 * line matches, or -1 on bad input, an unopenable file or a buffer too small.
 */
#include <kest/file.h>

#include <cstdio>
#include <cstring>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KLIBFileGetLine(const char *path, const char *key, char *buf, int size, int flags) {
    if (path == nullptr || key == nullptr || buf == nullptr || size <= 0 || flags < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    kest::UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    size_t needed = 0;
    kest::file::LineReader reader(in.get());
    while (reader.next()) {
        if (KLIBFileLineMatch(reader.data(), key, flags) != 1) continue;
        // With OP_FIND_LAST each later match first clears the whole buffer, so no tail of a longer
        // earlier line survives; the clearing also supplies the terminator, since only the line's
        // bytes are copied.
        std::memset(buf, 0, static_cast<size_t>(size));
        size_t length = reader.length() - (reader.ends_with_newline() ? 1 : 0);
        needed = length + 1;
        if (needed <= static_cast<size_t>(size)) std::memcpy(buf, reader.data(), length);
        if (!(flags & OP_FIND_LAST)) break;
    }
    if (needed > static_cast<size_t>(size)) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    if (needed == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }
    return static_cast<int>(needed);
}
