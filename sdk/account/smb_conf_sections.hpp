// Internal: smb.conf read section by section.
#pragma once

#include <kest/szlist.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/support/raii.hpp"

namespace kest::share {

// Longest section name taken from a header, in bytes.
constexpr size_t kSectionNameMax = 494;

// One section of smb.conf as read. A reserved section keeps its lines
// (trimmed; the first entry is the section name as written); a share
// section keeps its keys and values (trimmed, later keys replace earlier).
struct ConfSection {
    char name[kSectionNameMax + 1] = {};
    bool reserved = false;
    // The lines before the first header (no section of their own).
    bool preamble = false;
    // The section cannot be a record (its name is too long to be a key).
    bool dropped = false;
    UniqueMalloc<KLIBSzList> lines;
    UniqueMalloc<KLIBSzHash> keys;
    // The section as read, its header first, without newlines; kept
    // verbatim when the section cannot be stored.
    std::vector<std::string> raw_lines;
    // Lines of a share section that are no key (comments, a line without
    // '=' or without key), as read.
    std::vector<std::string> odd_lines;
};

// Called for every section read, in file order, when it is complete.
using SectionSink = void (*)(ConfSection &section, void *context);

// Reads the sections of `in` and hands each to `sink`; the lines before
// the first header come first, as a preamble, when there are any. Returns 0 at the end of the file, or -1 with
// 0x0A00 when reading failed (the log says so) or 0x0200.
int read_conf_sections(FILE *in, SectionSink sink, void *context);

}  // namespace kest::share
