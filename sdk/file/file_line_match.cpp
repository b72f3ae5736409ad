#include <kest/file.h>
#include <kest/unicode.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueMalloc;

namespace {

// The upper-cased form of `text` in a buffer of its own, or null with the
// code set. Upper-casing may lengthen a text (ß becomes SS): the buffer is
// grown to the length the conversion reports, so a longer form is compared
// whole instead of being lost as the empty text, which every line contains.
UniqueMalloc<char> upper_copy(const char *text) {
    size_t length = std::strlen(text);
    if (length >= INT_MAX) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return {};
    }
    int capacity = static_cast<int>(length) + 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueMalloc<char> copy(static_cast<char *>(std::malloc(static_cast<size_t>(capacity))));
        if (!copy) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return {};
        }
        int upper = KLIBUnicodeUTF8StrUpper(text, copy.get(), capacity);
        if (upper < 0) return {};
        if (upper < capacity) return copy;
        if (upper == INT_MAX) break;
        capacity = upper + 1;
    }
    KEST_ERR(ERR_KLIB_SYSTEM);
    return {};
}

bool matches(std::string_view line, std::string_view key, int flags) {
    if (flags & OP_FIND_PREFIX) return line.starts_with(key);
    if (flags & OP_FIND_SUFFIX) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        return line.ends_with(key);
    }
    return line.find(key) != std::string_view::npos;
}

}  // namespace

extern "C" int KLIBFileLineMatch(const char *line, const char *key, int flags) {
    if (line == nullptr || key == nullptr || flags < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return 0;
    }
    if (line[0] == '#' || line[0] == ';') return 0;
    if (!(flags & OP_FIND_NOCASE)) return matches(line, key, flags) ? 1 : 0;

    UniqueMalloc<char> upper_line = upper_copy(line);
    if (!upper_line) return 0;
    UniqueMalloc<char> upper_key = upper_copy(key);
    if (!upper_key) return 0;
    return matches(upper_line.get(), upper_key.get(), flags) ? 1 : 0;
}
