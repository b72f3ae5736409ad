// The share record as stored in the record file: 32-bit big-endian words,
// then the strings.
//
//   0  0                    24 offset of the read list
//   4  offset of the name   28 fType
//   8  offset of comment    32 browseable
//  12  offset of the path   36 ftpWriteOnly
//  16  offset of invalid    40 length of the packed value
//  20  offset of write list 44 length - 4
//  48  read list, write list, invalid users, path, comment, name, each with
//      its NUL; an empty string's offset points at the final NUL.
//
// Offsets count from byte 4, where the record proper begins.
#include <kest/error.h>
#include <kest/share.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/account/share_record.hpp"
#include "sdk/support/byte_order.hpp"
#include "sdk/support/check_and_realloc.hpp"
#include "sdk/support/error.hpp"

using kest::share::kStringCount;
using kest::share::kStrings;
using kest::share::text_or_empty;

namespace {

constexpr size_t kStringsAt = 48;
constexpr size_t kRecordAt = 4;
constexpr size_t kTypeWord = 28;
constexpr size_t kBrowseableWord = 32;
constexpr size_t kFtpWriteOnlyWord = 36;
constexpr size_t kLengthWord = 40;
constexpr size_t kRecordSizeWord = 44;

// Word offset of the string field `index` (field order).
constexpr size_t offset_word(size_t index) { return 4 + 4 * index; }

}  // namespace

extern "C" {

void *KESTShareDBPack(const KESTSHARE *pShare, int *pcbPacked) {
    if (!pShare || !pShare->szName || !*pShare->szName || !pcbPacked) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return nullptr;
    }
    size_t size = kStringsAt + kest::share::stored_strings_size(pShare);
    if (size > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *packed = static_cast<unsigned char *>(std::calloc(1, size));
    if (!packed) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return nullptr;
    }
    const uint32_t empty = static_cast<uint32_t>(size - 1 - kRecordAt);
    size_t at = kStringsAt;
    // Stored in reverse field order, so the name comes last.
    for (size_t index = kStringCount; index-- > 0;) {
        const char *text = text_or_empty(pShare->*kStrings[index]);
        size_t length = std::strlen(text);
        if (!length) {
            kest::store_be32(packed + offset_word(index), empty);
            continue;
        }
        kest::store_be32(packed + offset_word(index), static_cast<uint32_t>(at - kRecordAt));
        std::memcpy(packed + at, text, length + 1);
        at += length + 1;
    }
    kest::store_be32(packed + kTypeWord, static_cast<uint32_t>(pShare->fType));
    kest::store_be32(packed + kBrowseableWord, static_cast<uint32_t>(pShare->browseable));
    kest::store_be32(packed + kFtpWriteOnlyWord, static_cast<uint32_t>(pShare->ftpWriteOnly));
    kest::store_be32(packed + kLengthWord, static_cast<uint32_t>(size));
    kest::store_be32(packed + kRecordSizeWord, static_cast<uint32_t>(size - kRecordAt));
    *pcbPacked = static_cast<int>(size);
    return packed;
}

int KESTShareDBUnPack(const void *pPacked, int cbPacked, KESTSHARE **ppShare) {
    if (!pPacked || !ppShare || cbPacked < 0) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    // The value comes from a file: every offset is checked before it is
    // followed.
    const auto *packed = static_cast<const unsigned char *>(pPacked);
    const size_t size = static_cast<size_t>(cbPacked);
    if (size <= kStringsAt || packed[size - 1] != '\0' || kest::load_be32(packed + kLengthWord) != size ||
        kest::load_be32(packed + kRecordSizeWord) != size - kRecordAt) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }
    for (size_t index = 0; index < kStringCount; ++index) {
        size_t offset = kest::load_be32(packed + offset_word(index));
        if (offset < kStringsAt - kRecordAt || offset >= size - kRecordAt) {
            KEST_ERR(ERR_KLIB_MALFORMED);
            return -1;
        }
    }
    const size_t text_bytes = size - kStringsAt;
    const size_t need = sizeof(KESTSHARE) + text_bytes;
    if (need > INT32_MAX) {
        KEST_ERR(ERR_KLIB_OUT_OF_MEMORY);
        return -1;
    }
    int cb_alloc = *ppShare ? static_cast<int>((*ppShare)->cbAlloc) : 0;
    if (kest::check_and_realloc(*ppShare, cb_alloc, static_cast<int>(need)) != 0) return -1;
    KESTSHARE *share = *ppShare;
    char *texts = reinterpret_cast<char *>(share + 1);
    std::memcpy(texts, packed + kStringsAt, text_bytes);
    for (size_t index = 0; index < kStringCount; ++index) {
        size_t offset = kest::load_be32(packed + offset_word(index));
        share->*kStrings[index] = texts + (offset - (kStringsAt - kRecordAt));
    }
    share->fType = static_cast<int32_t>(kest::load_be32(packed + kTypeWord));
    share->browseable = static_cast<int32_t>(kest::load_be32(packed + kBrowseableWord));
    share->ftpWriteOnly = static_cast<int32_t>(kest::load_be32(packed + kFtpWriteOnlyWord));
    share->cbAlloc = static_cast<uint32_t>(cb_alloc);
    share->cbSize = static_cast<uint32_t>(need);
    return 0;
}

}  // extern "C"
