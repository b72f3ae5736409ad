/*
 * String list and string hash map: single-block containers, and the
 * growable-buffer helpers.
 *
 * Both containers live in ONE heap block, so one free() releases them, one
 * memcpy() copies them and the list can be stored as one record. Every
 * reference inside a block (text top, empty text, items; pool next, keys,
 * values) is kept as a 32-bit byte offset from the block's start, never as a
 * pointer: the layout and its byte arithmetic (free bytes, growth points,
 * sizes) are then the same on every host, 32 or 64 bits, and packing a list
 * for the record store is only a conversion to big-endian. Offset 0 is the
 * header, never a text, so it serves as "none". The operations still hand
 * out `char *` into the block.
 *
 * Operations that may need more room take a pointer to the caller's
 * container pointer and store the new block there when it moves; texts
 * obtained before then are no longer valid. A failed growth leaves the
 * container as it was.
 */
#ifndef KEST_SZLIST_H
#define KEST_SZLIST_H

#include <kest/kest_defs.h>

#include <stddef.h>
#include <stdint.h>

KEST_BEGIN_DECLS

/* ---- String list ------------------------------------------------------- */

#define KLIB_SZLIST_MIN_SIZE   512   /* smallest block */
#define KLIB_SZLIST_SORT_NONE  0     /* items kept in insertion order */
#define KLIB_SZLIST_SORT_BYTE  1     /* ascending byte order */
#define KLIB_SZLIST_SORT_CASE  0x10  /* ascending case-insensitive UTF-8 order */

/*
 * Block layout (24-byte header, item offsets upward after it, texts stored
 * downward from the end of the block). Each item costs its text length + 1
 * plus 4 bytes; removing or replacing an item does not give its text bytes
 * back until the block is grown or reset. The last byte of the block is
 * always 0: the shared empty text that filler items point at.
 */
typedef struct KLIBSzList {
    int32_t cbSize;      /* block size in bytes (at least 512) */
    int32_t nItem;       /* number of items */
    int32_t cbFree;      /* bytes free between the item array and the texts */
    int32_t iSortMode;   /* KLIB_SZLIST_SORT_* */
    uint32_t offTextTop; /* lowest byte used by the texts */
    uint32_t offEmpty;   /* the block's last byte, 0: the empty text */
    uint32_t rgoffItem[]; /* item text offsets, in list order */
} KLIBSzList;

/* Allocates an empty unordered list of `cbSize` bytes (raised to 512).
 * Returns the list, or NULL with 0x0200. Release it with KLIBSzListFree. */
KLIBSzList *PslKLIBSzListAlloc(int cbSize);

/* Releases a list; NULL is ignored. */
void KLIBSzListFree(KLIBSzList *psl);

/* Removes every item and empties the text area; the sort mode stays.
 * NULL is ignored. */
void KLIBSzListReset(KLIBSzList *psl);

/* Returns item `idx`'s text (inside the block), or NULL with 0x0D00 for a
 * NULL list or an index outside 0..count-1. */
char *KLIBSzListGet(const KLIBSzList *psl, int idx);

/* Stores a copy of `sz` at `idx`, shifting later items up; an index beyond
 * the count first fills the gap with empty filler items. A sorted list
 * ignores `idx` and inserts at the text's place in order. Returns the index
 * where the text was stored, or -1 with 0x0D00 (NULL argument, negative
 * index) or 0x0200 (the block could not grow). May move *ppsl. */
int KLIBSzListInsert(KLIBSzList **ppsl, int idx, const char *sz);

/* KLIBSzListInsert at the end. Returns the index, or -1 as Insert. */
int KLIBSzListPush(KLIBSzList **ppsl, const char *sz);

/* KLIBSzListInsert at index 0. Returns the index, or -1 as Insert. */
int KLIBSzListUnshift(KLIBSzList **ppsl, const char *sz);

/* Removes item `idx` and returns its text, which stays readable inside the
 * block until the list is grown, reset or freed. NULL with 0x0D00 for a
 * NULL or empty list or an index outside 0..count-1. */
char *SzKLIBSzListRemove(KLIBSzList *psl, int idx);

/* Removes item 0; returns its text as SzKLIBSzListRemove, or NULL. */
char *KLIBSzListShift(KLIBSzList *psl);

/* Removes the last item; returns its text as SzKLIBSzListRemove, or NULL. */
char *KLIBSzListPop(KLIBSzList *psl);

/* Replaces item `idx`'s text with a copy of `sz` (in place when it fits in
 * the old text's bytes). A sorted list is then sorted again. Returns the
 * item's index after the change, or -1 with 0x0D00 (NULL argument, index
 * outside 0..count-1) or 0x0200 (no room). May move *ppsl. */
int KLIBSzListSet(KLIBSzList **ppsl, int idx, const char *sz);

/* Returns the index of an item equal byte for byte to `sz` (filler items
 * never match), or -1: without a code when absent, with 0x0D00 for a NULL
 * argument or a list kept in case-insensitive order. */
int KLIBSzListFind(const KLIBSzList *psl, const char *sz);

/* Returns the index of an item equal to `sz` ignoring case (the Unicode
 * comparison KLIBUnicodeUTF8StrCaseCmp), or -1: without a code when absent,
 * with 0x0D00 for a NULL argument or a list kept in byte order. */
int KLIBSzListCaseFind(const KLIBSzList *psl, const char *sz);

/* Returns a new block of twice the size holding the same items (their texts
 * compacted) and frees the old one; NULL with 0x0200 (the old block is then
 * kept) or 0x0D00 for a NULL list. */
KLIBSzList *KLIBSzListExpand(KLIBSzList *psl);

/* Returns a new packed copy of the list for the record store: the block
 * byte for byte with every header field and item offset as a 32-bit
 * big-endian value. `cbSize` must be the list's size. NULL with 0x0D00
 * (bad argument) or 0x0200. Release it with free(). */
void *KESTListDBPack(const KLIBSzList *psl, int cbSize);

/* Returns a new list unpacked from a packed block of `cbSize` bytes, or NULL
 * with 0x0D00 (bad argument or a block whose fields do not describe a sound
 * list of that size) or 0x0200. */
KLIBSzList *KESTListDBUnpack(const void *pPacked, int cbSize);

/* ---- String hash map --------------------------------------------------- */

#define KLIB_SZHASH_MIN_POOL     512 /* smallest text pool */
#define KLIB_SZHASH_INITIAL_SLOTS 31 /* slots of a new map; growth: 4n - 5 */

/* One slot: both 0 = never used; key 0 and value set = deleted. */
typedef struct KLIBSzHashSlot {
    uint32_t offKey;
    uint32_t offValue;
} KLIBSzHashSlot;

/*
 * Block layout: 20-byte header, `nSlot` slots, then the text pool where
 * keys and values are appended upward, each NUL-terminated, key first.
 * Open addressing with linear probing; the home slot of a key is the sum of
 * its bytes taken as big-endian 32-bit words (the last group padded with
 * zero bytes) modulo 2^32, modulo the slot count.
 */
typedef struct KLIBSzHash {
    int32_t cbPool;       /* bytes in the text pool */
    int32_t cbPoolFree;   /* pool bytes not yet used */
    int32_t nSlot;        /* number of slots */
    int32_t nEntry;       /* number of live entries */
    uint32_t offPoolNext; /* next free pool byte */
    KLIBSzHashSlot rgSlot[];
} KLIBSzHash;

/* Allocates an empty map with 31 slots and a pool of `cbPool` bytes (raised
 * to 512). Returns it, or NULL with 0x0200. Release it with KLIBSzHashFree. */
KLIBSzHash *PslKLIBSzHashAlloc(int cbPool);

/* Releases a map; NULL is ignored. */
void KLIBSzHashFree(KLIBSzHash *psh);

/* Sets `szKey` to a copy of `szValue`, adding the key if absent. Returns the
 * key's slot index, or -1 for a NULL argument or when the map could not
 * grow (no error code is set; the map is then unchanged). May move *ppsh. */
int KLIBSzHashSetValue(KLIBSzHash **ppsh, const char *szKey, const char *szValue);

/* Returns the value of `szKey` (inside the map), or NULL when absent or for
 * a NULL argument. No error code is set. */
char *SzKLIBSzHashGetValue(const KLIBSzHash *psh, const char *szKey);

/* Removes `szKey` and returns its old value (inside the map, valid until
 * the map grows, is cleared or freed), or NULL when absent. */
char *KLIBSzHashRemove(KLIBSzHash *psh, const char *szKey);

/* Removes every entry and empties the pool. NULL is ignored. */
void KLIBSzHashClear(KLIBSzHash *psh);

/* Appends every key to the list *ppsl in slot order (the order the map's
 * users write entries in). Returns the number appended, or -1 (0x0D00 for a
 * NULL argument, or the list's own error). May move *ppsl. */
int KLIBSzHashKeyList(const KLIBSzHash *psh, KLIBSzList **ppsl);

/* ---- Growable buffers -------------------------------------------------- */

/* Makes the caller's buffer *ppData, whose recorded size is *pcbAlloc, hold
 * at least `cbNeed` bytes: a NULL buffer is allocated zero-filled, a smaller
 * one is enlarged (the added bytes are not cleared), and *pcbAlloc records
 * `cbNeed`; a large enough buffer is left alone. Returns 0, or -1 with
 * 0x0D00 (NULL reference, cbNeed <= 0, a buffer whose recorded size is <= 0)
 * or 0x0200 (a buffer that could not be enlarged is freed and *ppData set to
 * NULL). */
int KESTCheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed);

/* Resizes `p` to `cb` bytes like realloc(). Returns the resized buffer; on
 * failure, or for size 0, returns NULL and `p` has been freed. */
void *KLIBReallocOrFree(void *p, size_t cb);

KEST_END_DECLS

#endif
