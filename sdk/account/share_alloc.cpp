// The compact share record and its validation.
#include <kest/error.h>
#include <kest/share.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/account/account_name.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/support/error.hpp"

using kest::share::kStrings;
using kest::share::text_or_empty;

namespace {

// Every text of a share ends up on a line of smb.conf: a line break inside
// one would add lines, keys or whole sections of the writer's choosing.
bool stays_on_its_line(const char *text) { return std::strpbrk(text, "\r\n") == nullptr; }

int check(const KESTSHARE *share) {
    if (!share || !share->szName || !share->szPath || share->fType < 0 || share->browseable < 0 ||
        share->ftpWriteOnly < 0) {
        return ERR_KLIB_BAD_PARAMETER;
    }
    for (auto field : kStrings) {
        if (!stays_on_its_line(text_or_empty(share->*field))) return ERR_KLIB_BAD_PARAMETER;
    }
    if (!kest::account::name_is_valid(share->szName, KEST_SHARE_NAME_MAX_CHARS)) return ERR_KEST_SHARE_INVALID_NAME;
    if (share->szPath[0] != '/') return ERR_KEST_SHARE_RELATIVE_PATH;
    return 0;
}

}  // namespace

extern "C" {

KESTSHARE *KESTShareAlloc(const KESTSHARE *pShare) {
    if (int code = check(pShare)) {
        KEST_ERR(code);
        return nullptr;
    }
    size_t size = sizeof(KESTSHARE) + kest::share::stored_strings_size(pShare);
    if (size > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *share = static_cast<KESTSHARE *>(std::malloc(size));
    if (!share) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    share->fType = pShare->fType;
    share->browseable = pShare->browseable;
    share->ftpWriteOnly = pShare->ftpWriteOnly;
    share->cbAlloc = share->cbSize = static_cast<uint32_t>(size);
    char *end = reinterpret_cast<char *>(share) + size;
    // The name is never empty and ends the block: its NUL is the empty text.
    char *empty = end - 1;
    for (auto field : kStrings) {
        const char *text = text_or_empty(pShare->*field);
        size_t length = std::strlen(text);
        if (!length) {
            share->*field = empty;
            continue;
        }
        end -= length + 1;
        share->*field = static_cast<char *>(std::memcpy(end, text, length + 1));
    }
    return share;
}

}  // extern "C"
