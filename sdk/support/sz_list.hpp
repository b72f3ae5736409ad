// Internal: the string list block's arithmetic, shared by its operations.
#pragma once

#include <kest/szlist.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/support/raii.hpp"

namespace kest::szlist {

// Header bytes before the item array; the same on every host because the
// block holds offsets, not pointers.
constexpr int32_t kHeaderSize = 24;
static_assert(sizeof(KLIBSzList) == kHeaderSize, "the list header is part of the stored format");

inline char *text_at(const KLIBSzList *list, uint32_t offset) {
    return const_cast<char *>(reinterpret_cast<const char *>(list)) + offset;
}

inline char *item_text(const KLIBSzList *list, int index) { return text_at(list, list->rgoffItem[index]); }

inline bool is_filler(const KLIBSzList *list, int index) { return list->rgoffItem[index] == list->offEmpty; }

// True when `text` lies inside the list's block, so that moving or
// rewriting the block would pull it from under the caller.
inline bool inside(const KLIBSzList *list, const char *text) {
    auto start = reinterpret_cast<uintptr_t>(list);
    auto at = reinterpret_cast<uintptr_t>(text);
    return at >= start && at < start + static_cast<uint32_t>(list->cbSize);
}

// Searches items low..high of an ordered list for `text` (byte order, or the
// case-insensitive order when `ignore_case`). Returns the index of an equal
// item, or -(insertion point + 1); an empty range (high = -1) gives -1, and
// a failing case-insensitive comparison ends the search as not found.
int binary_search(const KLIBSzList *list, int low, int high, const char *text, bool ignore_case);

// Grows the block, doubling it as often as needed, until `need` bytes are
// free, and stores the new block in `list`. On failure sets 0x0200, returns
// false and leaves the list as it was.
bool make_room(KLIBSzList *&list, int64_t need);

// make_room() before `text` (`length` bytes) is stored: a text that lies
// inside the block would be freed with it, so it is first copied into
// `own_copy` and `text` pointed at the copy. On failure sets 0x0200, returns
// false and leaves the list as it was.
bool make_room_for(KLIBSzList *&list, int64_t need, const char *&text, size_t length, UniqueMalloc<char> &own_copy);

// Copies `length` bytes of `text` and a NUL just below the text top (the
// caller has made room) and returns the copy's offset. Does not touch the
// free count.
uint32_t store_text(KLIBSzList *list, const char *text, size_t length);

}  // namespace kest::szlist
