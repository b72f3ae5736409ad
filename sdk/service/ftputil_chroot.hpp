// Internal: what the FTP chroot list operations share.
#pragma once

#include <kest/szlist.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "sdk/support/raii.hpp"

namespace kest::ftp {

// Opens the list file for reading. A missing file gives an empty guard with
// `missing` set; any other failure sets 0x0900 and is logged with `who` and
// `line` as the message's position.
UniqueFile open_list(bool &missing, const char *who, int line);

// The name a line of the list file carries: the line without its newline
// (a last line may lack one); empty for comment and empty lines, which the
// list ignores.
std::string_view line_name(std::string_view line);

// True when the two names are the same account name, ignoring case.
bool same_name(const char *a, const char *b);

// Index of the first item of `names` that is the same name as `name`, or -1.
int find_name(const KLIBSzList *names, const char *name);

// Rewrites the open list file `in` safely: every name of it for which `keep`
// returns true is written, then `append` writes further lines (false: the
// write failed). Comment and empty lines are dropped. Returns 0, or -1 with
// 0x2700, 0x0900, 0x0A00, 0x0B00 or 0x2800; the file is then unchanged.
int rewrite_list(FILE *in, const std::function<bool(const char *name)> &keep,
                 const std::function<bool(FILE *out)> &append);

}  // namespace kest::ftp
