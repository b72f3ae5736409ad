// What makes a line a section header, and which section it names.
#include <kest/file.h>

#include <cstring>

#include "sdk/support/error.hpp"

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int KLIBFileIsSectionLine(const char *line, int length) {
    if (line == nullptr || length <= 0 || line[0] != '[') return 0;
    int last = length - 1;
    while (last > 0 && is_white(line[last])) --last;
    // The opening bracket cannot close the header as well.
    return last > 0 && line[last] == ']' ? 1 : 0;
}

extern "C" int KLIBFileMatchSection(const char *line, int length, const char *name) {
    if (line == nullptr || name == nullptr || length < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    size_t name_length = std::strlen(name);
    size_t size = static_cast<size_t>(length);
    if (size < name_length + 2 || line[0] != '[' || std::memcmp(line + 1, name, name_length) != 0 ||
        line[name_length + 1] != ']') {
        return 0;
    }
    for (size_t at = name_length + 2; at < size; ++at) {
        if (!is_white(line[at])) return 0;
    }
    return 1;
}
