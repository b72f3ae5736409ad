// Internal: smb.conf read section by section.
#pragma once

#include <kest/szlist.h>

#include <cstdio>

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
    // The section held a line that is neither a key nor a comment: it is
    // dropped whole.
    bool dropped = false;
    UniqueMalloc<KLIBSzList> lines;
    UniqueMalloc<KLIBSzHash> keys;
};

// Called for every section read, in file order, when it is complete.
using SectionSink = void (*)(ConfSection &section, void *context);

// Reads the sections of `in` and hands each to `sink`; lines before the
// first header are ignored. Returns 0 at the end of the file, or -1 with
// 0x0A00 when reading failed (the log says so) or 0x0200.
int read_conf_sections(FILE *in, SectionSink sink, void *context);

}  // namespace kest::share
