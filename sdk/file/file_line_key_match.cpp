/*
 * Returns 1 when line_carries_key finds the key in the line. Separately, unless the line is a
 * comment, it ends the caller's line at the equals sign split_key_line reports, so only the key
 * part remains.
 */
#include <kest/file.h>

#include <string_view>

#include "sdk/file/key_line.hpp"
#include "sdk/support/error.hpp"

extern "C" int KLIBFileLineKeyMatch(char *line, const char *key) {
    if (line == nullptr || key == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return 0;
    }
    std::string_view text(line);
    bool carries = kest::file::line_carries_key(text, key);
    kest::file::KeyLine parts;
    if (!kest::file::is_comment_line(text) && kest::file::split_key_line(text, parts) &&
        parts.equals != std::string_view::npos) {
        line[parts.equals] = '\0';
    }
    return carries ? 1 : 0;
}
