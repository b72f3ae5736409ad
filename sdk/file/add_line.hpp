// Internal: adding a line to a line file through the safe rewrite.
#pragma once

#include <cstdio>

#include "sdk/file/safe_rewrite.hpp"

namespace kest::file {

// Copies the open file `in` (inspected by `rewrite`) into the rewrite of
// `path` with `line` and a newline inserted just before line `insert_at`
// (counted from 1), or at the end, after completing a last line that lacks
// its newline, when that is beyond the last line; then commits. Returns 1, or
// -1 with 0x0900, 0x0A00, 0x0B00 or 0x2800 (the file is then unchanged).
int rewrite_with_line(FILE *in, SafeRewrite &rewrite, const char *path, const char *line, long insert_at);

// Appends `line` to `path` as its new last line through the safe rewrite, so
// that a failure part-way leaves the file as it was (unlike the in-place
// append of KLIBFileAddLine); a missing file is created holding the line.
// Returns 1, or -1 with 0x0D00 (null argument, a line holding a newline),
// 0x0900, 0x0A00, 0x0B00, 0x2700 or 0x2800.
int append_line_by_rewrite(const char *path, const char *line);

}  // namespace kest::file
