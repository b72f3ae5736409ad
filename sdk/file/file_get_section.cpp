/*
 * Adds every key-value pair of a named section to the caller's hash, which must already exist. The
 * first loop skips to the header KLIBFileMatchSection accepts, and the second splits each body
 * line with KLIBStrSepPair and stores the pair. It returns the hash's entry count, which includes
 * entries the hash held before, so a missing section returns that count unchanged; it returns -1
 * on failure.
 */
#include <kest/file.h>
#include <kest/str.h>
#include <kest/szlist.h>

#include <cstdio>

#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

extern "C" int KLIBFileGetSection(const char *path, const char *name, KLIBSzHash **ppHash) {
    if (path == nullptr || name == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Receives the key and the value of one body line at a time.
    KLIBSzList *pair = PslKLIBSzListAlloc(512);
    if (pair == nullptr) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    kest::ScopeExit free_pair([&pair] { KLIBSzListFree(pair); });
    kest::UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    kest::file::LineReader reader(in.get());
    bool found = false;
    while (!found && reader.next()) {
        found = KLIBFileMatchSection(reader.data(), static_cast<int>(reader.length()), name) == 1;
    }
    // The body ends at the next line that opens with a bracket.
    while (found && reader.next() && reader.data()[0] != '[') {
        // A line KLIBStrSepPair does not split is passed over; only a failed store ends the call.
        if (KLIBStrSepPair(reader.data(), &pair) == 0 &&
            KLIBSzHashSetValue(ppHash, KLIBSzListGet(pair, 0), KLIBSzListGet(pair, 1)) < 0) {
            KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
            return -1;
        }
        KLIBSzListReset(pair);
    }
    return (*ppHash)->nEntry;
}
