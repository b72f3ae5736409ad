// Internal: the lines of a text file handed on one by one.
#pragma once

#include <kest/error.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "sdk/file/line_reader.hpp"
#include "sdk/support/error.hpp"

namespace kest::file {

// Calls `store` with every line of `in` (without its newline, NUL bytes
// kept) until it returns false. Returns 0, or -1 with 0x0A00 when reading
// failed or with the code `store` left when it returned false.
template <typename Store>
int for_each_text_line(FILE *in, Store store) {
    LineReader reader(in);
    while (reader.next()) {
        std::string_view line = reader.line();
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!store(std::string(line))) return -1;
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_READ);
        return -1;
    }
    return 0;
}

}  // namespace kest::file
