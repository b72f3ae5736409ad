/*
 * Deletes from a file every line that line_carries_key reports for the key, writing all the other
 * lines through SafeRewrite. It commits only when at least one line was removed. It returns the
 * number removed, 0 with a not-found code, or -1 on failure.
 */
#include <kest/file.h>

#include <cstdio>
#include <string_view>

#include "sdk/file/key_line.hpp"
#include "sdk/file/line_reader.hpp"
#include "sdk/file/safe_rewrite.hpp"
#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueFile;
using kest::file::LineReader;
using kest::file::SafeRewrite;

extern "C" int KLIBFileRemoveKey(const char *path, const char *key) {
    if (path == nullptr || key == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // Callers tell "cannot open" from "not found" by the code.
    UniqueFile in = kest::file::open_existing(path, "re", KEST_HERE);
    if (!in) return -1;
    SafeRewrite rewrite;
    if (rewrite.begin(in.get(), path) != 0) return -1;

    const std::string_view wanted(key);
    int removed = 0;
    LineReader reader(in.get());
    while (reader.next()) {
        if (kest::file::line_carries_key(std::string_view(reader.data()), wanted)) {
            ++removed;
        } else if (!kest::file::write_text(rewrite.out(), reader.line())) {
            KEST_ERR(ERR_KLIB_WRITE);
            return -1;
        }
    }
    // The not-found return comes before commit, and a read that stopped early is checked only when
    // something was removed.
    if (removed == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }
    if (!reader.at_end()) {
        KEST_ERR(ERR_KLIB_WRITE);
        return -1;
    }
    return rewrite.commit() == 0 ? removed : -1;
}
