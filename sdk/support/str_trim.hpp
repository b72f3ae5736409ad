// Internal: the trimming rule of KLIBStrTrimSpace on a view, without a copy.
#pragma once

#include <string_view>

namespace kest {

// Space, tab, CR and LF. Vertical tab and form feed are deliberately not
// blanks: stored values may carry them.
inline bool is_trim_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `text` without its leading and trailing blanks and then without one pair
// of enclosing double quotes (when what is left is at least two bytes long).
inline std::string_view trim_blanks_and_quotes(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_trim_blank(text[begin])) ++begin;
    while (end > begin && is_trim_blank(text[end - 1])) --end;
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
        ++begin;
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kest
