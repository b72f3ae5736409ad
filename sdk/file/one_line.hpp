// Internal: texts written into line-based files must stay on their line.
//
// A newline inside a value, a record or a section entry would start a line of
// its own: a value taken from a user could then add keys, records or whole
// sections the caller never meant to write. Such texts are refused.
#pragma once

#include <kest/szlist.h>

#include <cstring>

#include "sdk/support/sz_hash.hpp"

namespace kest::file {

inline bool stays_on_one_line(const char *text) { return text == nullptr || std::strchr(text, '\n') == nullptr; }

// True when the header name and every key and value of `hash` (either may be
// null) hold no newline.
inline bool section_stays_on_lines(const char *name, const KLIBSzHash *hash) {
    if (!stays_on_one_line(name)) return false;
    if (hash == nullptr) return true;
    for (int slot = 0; slot < hash->nSlot; ++slot) {
        const KLIBSzHashSlot &entry = hash->rgSlot[slot];
        if (!kest::szhash::live(entry)) continue;
        if (!stays_on_one_line(kest::szhash::text_at(hash, entry.offKey)) ||
            !stays_on_one_line(kest::szhash::text_at(hash, entry.offValue))) {
            return false;
        }
    }
    return true;
}

}  // namespace kest::file
