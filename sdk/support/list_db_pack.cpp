// The packed string list: the form a list takes as one record-store value.
#include <arpa/inet.h>
#include <kest/error.h>
#include <kest/szlist.h>

#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/raii.hpp"
#include "sdk/support/sz_list.hpp"

using namespace kest::szlist;

namespace {

constexpr size_t kHeaderWords = kHeaderSize / 4;

// Reads the 32-bit big-endian word `index` of a packed block, which a
// record store may hand over at any alignment.
uint32_t packed_word(const void *packed, size_t index) {
    uint32_t word;
    std::memcpy(&word, static_cast<const char *>(packed) + index * 4, sizeof word);
    return ntohl(word);
}

// Converts the header and the item offsets of a block between host and
// big-endian order (the same swap both ways).
void swap_words(void *block, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, static_cast<char *>(block) + i * 4, sizeof word);
        word = htonl(word);
        std::memcpy(static_cast<char *>(block) + i * 4, &word, sizeof word);
    }
}

}  // namespace

extern "C" {

void *KESTListDBPack(const KLIBSzList *psl, int cbSize) {
    if (!psl || cbSize != psl->cbSize) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    void *packed = std::malloc(static_cast<size_t>(cbSize));
    if (!packed) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(packed, psl, static_cast<size_t>(cbSize));
    swap_words(packed, kHeaderWords + static_cast<size_t>(psl->nItem));
    return packed;
}

KLIBSzList *KESTListDBUnpack(const void *pPacked, int cbSize) {
    // The block comes from a file other programs write: check that every
    // offset stays inside it before any is followed.
    if (!pPacked || cbSize <= kHeaderSize) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    const int64_t size = cbSize;
    const int64_t count = static_cast<int32_t>(packed_word(pPacked, 1));
    const int64_t free_bytes = static_cast<int32_t>(packed_word(pPacked, 2));
    const int64_t text_top = packed_word(pPacked, 4);
    const int64_t empty = packed_word(pPacked, 5);
    const char *bytes = static_cast<const char *>(pPacked);
    bool sound = static_cast<int32_t>(packed_word(pPacked, 0)) == size && count >= 0 &&
                 kHeaderSize + 4 * count <= text_top && text_top <= size && free_bytes >= 0 &&
                 free_bytes <= text_top - kHeaderSize - 4 * count && empty == size - 1 && bytes[size - 1] == '\0';
    for (int64_t i = 0; sound && i < count; ++i) {
        int64_t offset = packed_word(pPacked, kHeaderWords + static_cast<size_t>(i));
        sound = offset == empty || (offset >= text_top && offset < size);
    }
    if (!sound) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    auto *list = static_cast<KLIBSzList *>(std::malloc(static_cast<size_t>(cbSize)));
    if (!list) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(list, pPacked, static_cast<size_t>(cbSize));
    swap_words(list, kHeaderWords + static_cast<size_t>(count));
    return list;
}

}  // extern "C"
