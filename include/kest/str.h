/*
 * String helpers: trimming, splitting, joining, replacing, colon escaping, Base64.
 *
 * All operations work on NUL-terminated byte strings (UTF-8 is treated as
 * bytes). Failures set the library error code (kest/error.h) unless stated.
 */
#ifndef KEST_STR_H
#define KEST_STR_H

#include <kest/kest_defs.h>
#include <kest/szlist.h>

KEST_BEGIN_DECLS

/* Removes leading and trailing blanks (space, tab, LF, CR; not VT or FF) from
 * `s`, then one pair of enclosing double quotes if the rest is at least two
 * bytes long; the text inside the quotes is not trimmed again. The result goes
 * to the start of `out`, or of `s` when `out` is NULL or `s`.
 * Returns the result's length, or -1 with 0x0D00 (`s` NULL, or `out` starting
 * after the first byte of `s` and at or before its NUL). */
int KLIBStrTrimSpace(char *s, char *out);

/* Returns the next non-empty token of `*cursor`, split at any byte of `delims`
 * as strsep(3) does (the delimiter found becomes a NUL; the cursor moves past
 * it and becomes NULL after the last token). Empty tokens are skipped.
 * Returns NULL when no token is left, or for a NULL `cursor`, `*cursor` or
 * `delims`. Sets no error code. */
char *KLIBStrSepNonEmpty(char **cursor, const char *delims);

/* Splits `s` at every byte of `delims` and appends every token, empty ones
 * included, to the list `*list` (which may move). "a,,b" gives 3 tokens and ""
 * one empty token. Returns the number of tokens appended, or -1 with 0x0D00
 * (NULL `s`, `delims` or list), 0x0200 (no memory) or the code of a failed
 * append; tokens appended before a failure stay in the list. */
int KLIBStrSep(const char *s, const char *delims, KLIBSzList **list);

/* As KLIBStrSep, but empty tokens are skipped. Returns the number of tokens
 * appended, or -1 with 0x0D00 (NULL `s`, `delims`, `list` or `*list`), 0x0200
 * (no memory) or the code of a failed append. */
int KLIBStrTok(const char *s, const char *delims, KLIBSzList **list);

/* Splits "key=value" at its first '=', trims both parts as KLIBStrTrimSpace
 * does and appends the key, then the value, to `*list` (which may move).
 * Returns 0, or -1 with 0x0D00 (NULL argument, empty key, or no '=': the key
 * is then already appended), 0x0200 (no memory) or the code of a failed
 * append. */
int KLIBStrSepPair(const char *s, KLIBSzList **list);

/* Joins the non-NULL strings of `array[0..count-1]` with `sep` into `*buffer`,
 * which is allocated when NULL and enlarged when smaller than the joined text
 * and its NUL; `*size` records the buffer's size. Returns 0, or -1 with 0x0D00
 * (NULL array, separator, buffer or size reference, count <= 0, a buffer with
 * size <= 0, or nothing to join) or 0x0200 (no memory: a buffer that could not
 * be enlarged is freed and `*buffer` set to NULL). Failures are also logged. */
int KLIBStrJoin(const char *const *array, int count, const char *sep, char **buffer, int *size);

/* Replaces the first occurrence of `szOld` in `s` by `szNew`, writing the
 * result to `out` (of `size` bytes), or in place in `s` (of `size` bytes)
 * when `out` is NULL or `s`; `out` must not overlap `s` otherwise. An empty
 * `szOld` matches at the start. Returns 1 when replaced, 0 when `szOld` is not
 * in `s` (nothing written), or -1 with 0x0D00 (NULL `s`, `szOld` or `szNew`)
 * or 0x0100 (the result and its NUL would not fit, checked before searching). */
int KLIBStrReplace(char *s, const char *szOld, const char *szNew, char *out, int size);

/* Escapes `in` for a field of a colon-separated record into `out` (of `size`
 * bytes): ':' becomes ";," and ';' becomes ";;". Returns the output length, or
 * -1 with 0x0D00 (NULL argument, or `in` equal to `out`) or 0x0100 (the output
 * and its NUL would not fit; `out` is then untouched). */
int KLIBStrEncodeColon(const char *in, char *out, int size);

/* Undoes KLIBStrEncodeColon from `in` into `out` (of `size` bytes). A ';'
 * followed by anything but ',' or ';' ends the output there. Returns the
 * output length, or -1 with 0x0D00 (NULL argument, or `in` equal to `out`) or
 * 0x0100 (`in` and a NUL do not fit in `size` bytes). */
int KLIBStrDecodeColon(const char *in, char *out, int size);

/* Encodes `n` bytes of `data` as one line of Base64 (with "=" padding) into a
 * static buffer valid until the next call. Encoding stops early at a group of
 * three whose first byte is 0; the later bytes of a group are encoded whatever
 * their value, so passing a text's length + 1 encodes its NUL too unless the
 * length is a multiple of 3. Returns the text, or NULL for NULL `data`, a
 * negative `n`, or `n` above 1533 (longer input does not fit the 2048-byte
 * line). Sets no error code. Scrambled passwords may hold zero bytes
 * anywhere: store them with KESTStrCryptEncode (kest/password.h). */
const char *SzBase64EncodeOneLine(const void *data, int n);

/* Decodes `n` characters of Base64 `text` into `out`, storing at most `*outsize`
 * bytes (`out` may be NULL to only test the text) and setting `*outsize` to the
 * number stored. Stops at an invalid character or misplaced '='; bytes of a
 * group completed before the stop are kept. Returns 1 when all `n` characters
 * formed complete groups of four (the empty text included), else 0 (a final
 * group of 2 or 3 characters is decoded but gives 0). Sets no error code. */
int Base64Decode(const char *text, int n, void *out, int *outsize);

KEST_END_DECLS

#endif
