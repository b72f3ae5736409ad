#include "sdk/file/key_line.hpp"

#include <kest/str.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/raii.hpp"

namespace kest::file {

bool split_key_line(std::string_view line, KeyLine &parts) {
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) return false;
    size_t equals = line.find('=', start);
    parts.key_part = line.substr(start, equals == std::string_view::npos ? std::string_view::npos : equals - start);
    parts.equals = equals;
    return true;
}

int line_carries_key(std::string_view line, const char *key) {
    if (is_comment_line(line)) return 0;
    KeyLine parts;
    if (!split_key_line(line, parts)) return 0;
    UniqueMalloc<char> trimmed(static_cast<char *>(std::malloc(parts.key_part.size() + 1)));
    if (!trimmed) return -1;
    std::memcpy(trimmed.get(), parts.key_part.data(), parts.key_part.size());
    trimmed.get()[parts.key_part.size()] = '\0';
    if (KLIBStrTrimSpace(trimmed.get(), nullptr) <= 0) return 0;
    return std::strcmp(trimmed.get(), key) == 0 ? 1 : 0;
}

std::string_view raw_value(std::string_view line, const KeyLine &parts) {
    if (parts.equals == std::string_view::npos) return {};
    std::string_view value = line.substr(parts.equals + 1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    return value;
}

}  // namespace kest::file
