#include <kest/file.h>

#include <cstring>
#include <string_view>

#include "sdk/file/key_line.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueFile;
using kest::file::KeyLine;
using kest::file::LineReader;

extern "C" int KLIBFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    if (path == nullptr || key == nullptr || flags < 0 || (buf == nullptr && size != 0)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;

    const std::string_view wanted(key);
    int result = 0;
    LineReader reader(in.get());
    // A read failure ends the search like the end of the file does.
    while (reader.next()) {
        std::string_view line(reader.data());
        if (!kest::file::line_carries_key(line, wanted)) continue;
        KeyLine parts;
        kest::file::split_key_line(line, parts);
        // A line "key=" or "key" has no value. It reads as absent when it is
        // the first occurrence; when the last is asked for, it is passed over
        // so an earlier or later value stands, and the buffer always holds
        // the value the result counts.
        std::string_view raw = kest::file::raw_value(line, parts);
        if (!raw.empty()) {
            std::string_view value = kest::trim_blanks_and_quotes(raw);
            result = static_cast<int>(value.size()) + 1;
            if (buf != nullptr && result <= size) {
                std::memcpy(buf, value.data(), value.size());
                buf[value.size()] = '\0';
            }
        }
        if (!(flags & OP_FIND_LAST)) break;
    }
    in.reset();

    if (buf != nullptr && result > size) {
        KEST_ERR(ERR_KLIB_BUFFER_TOO_SMALL);
        return -1;
    }
    if (result == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }
    return result;
}
