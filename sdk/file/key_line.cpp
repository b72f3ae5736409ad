/*
 * Cuts the value out of a split line: "a=b=c\n" with equals at 1 gives "b=c".
 */
#include "sdk/file/key_line.hpp"

namespace kest::file {

std::string_view raw_value(std::string_view line, const KeyLine &parts) {
    if (parts.equals == std::string_view::npos) return {};
    std::string_view value = line.substr(parts.equals + 1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    return value;
}

}  // namespace kest::file
