/*
 * Writes one section of a KLIBSzHash to an open stream: an optional "[name]" header, then each
 * live slot in slot order, formatted with fmt as key then value. Format and newlines are checked
 * before anything is written, so a refused call leaves the stream unchanged. Returns 0, or -1 with
 * the error set.
 */
#include <kest/file.h>
#include <kest/szlist.h>

#include <cstdio>

#include "sdk/file/one_line.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/sz_hash.hpp"

extern "C" int KLIBSzHashToFile(FILE *out, const char *name, const KLIBSzHash *hash, const char *fmt) {
    if (fmt == nullptr) fmt = "%s=%s\n";
    if (out == nullptr || !KLIBFileKeyValueFormatValid(fmt) || !kest::file::section_stays_on_lines(name, hash)) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    if (name != nullptr && std::fprintf(out, "[%s]\n", name) < 0) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    // A null hash writes only the header, or nothing when name is null too.
    if (hash == nullptr) return 0;
    for (int slot = 0; slot < hash->nSlot; ++slot) {
        const KLIBSzHashSlot &entry = hash->rgSlot[slot];
        // Empty slots are skipped, by the same test section_stays_on_lines applied.
        if (!kest::szhash::live(entry)) continue;
        const char *key = kest::szhash::text_at(hash, entry.offKey);
        const char *value = kest::szhash::text_at(hash, entry.offValue);
        if (std::fprintf(out, fmt, key, value) < 0) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    return 0;
}
