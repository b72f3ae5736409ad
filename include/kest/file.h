/*
 * Key-value, line and section configuration files.
 *
 * Every operation opens, reads and closes the file itself; nothing is cached
 * between calls and no operation takes a lock (except KESTINFOSetKeyValue).
 * Every change rewrites the whole file through a temporary file in the same
 * directory that is flushed, synced, given the target's owner, group and mode
 * bits (set-id and sticky bits included) and renamed over the target, so a
 * reader sees either the old or the new file. The two in-place appends
 * (KLIBFileAddLine without a key with OP_ADD_AFTER, ErrKLIBFileAddSection) are
 * the exceptions. On failure the library error code is set (kest/error.h) and
 * the target file is left as it was.
 *
 * Key-value lines: a line whose first byte is '#' or ';' is a comment and is
 * never read, replaced or removed. Otherwise the key part is the first
 * non-empty text between '=' signs and the value is the text after the '='
 * that ends it; both are trimmed of blanks and of one pair of double quotes.
 * A key part compares with a key byte for byte. A line "key=" or "key" has no
 * value and reads as if the key were absent.
 *
 * Line files: a line (its newline included) matches a key text by the flags
 * below; a comment line never matches. Section files: a header line starts
 * with '[' and its last non-blank byte is ']'; it names section S when it is
 * "[S]" followed only by white space. The body lines "key = value" up to the
 * next header are the section's entries, written with an entry format that
 * holds "%s", then '=', then "%s", then a newline (key, then value; the
 * default is "%s=%s\n"), in the slot order of the hash map.
 */
#ifndef KEST_FILE_H
#define KEST_FILE_H

#include <kest/kest_defs.h>
#include <kest/szlist.h>

#include <stdio.h>

KEST_BEGIN_DECLS

/* Flags of the read and line operations. */
#define OP_FIND_LAST   0x001 /* use the last matching line instead of the first */
#define OP_FIND_PREFIX 0x002 /* the line starts with the key */
#define OP_FIND_SUFFIX 0x004 /* the key ends the line (before its newline) */
#define OP_ADD_AFTER   0x200 /* KLIBFileAddLine: insert after the match; without a key, append */
#define OP_FIND_NOCASE 0x400 /* compare the upper-cased forms of line and key */

/* Mode of KLIBFileModifySection. */
#define KLIB_SECTION_DELETE  0x0 /* remove the section */
#define KLIB_SECTION_REPLACE 0x1 /* write the map in its place */

/* The line format every caller of the system writes key-value lines with. */
#define KEST_KEY_VALUE_FORMAT "%s=\"%s\"\n"

/* ---- Key-value files ---- */

/* Reads the value of `key` from the key-value file `path` into `buf` (size
 * `size`); with OP_FIND_LAST in `flags` the last line carrying the key is
 * used, else the first. A null `buf` with size 0 only asks for the length.
 * Returns the value length + 1; 0 with 0x2000 when the key is absent or has no
 * value; -1 with 0x0D00 (null path or key, negative flags, null buffer with a
 * size), 0x0900 (cannot open) or 0x0100 (value and NUL do not fit). */
int KLIBFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);

/* Writes `key` with `value` into `path` using the printf format `fmt` (key,
 * then value; null means "%s=%s\n"): replaces the first line carrying the key
 * and drops the others, or appends the line on a line of its own; a missing
 * file is created with the one line. Returns 1, or -1 with 0x0D00 (null
 * argument, a key or value holding a newline), 0x0900, 0x0B00, 0x2700 or
 * 0x2800. */
int KLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt);

/* Removes every line of `path` carrying `key`. Returns the number of lines
 * removed; 0 with 0x2000 when there was none (the file is untouched); -1 with
 * 0x0D00, 0x0900 (cannot open, a directory), 0x0B00, 0x2700 or 0x2800. */
int KLIBFileRemoveKey(const char *path, const char *key);

/* Returns 1 when `line` carries `key` (not a comment line, trimmed key part
 * equal to the key), else 0; a null argument gives 0 with 0x0D00. The line is
 * cut at the '=' that ends its key part: pass a copy to keep it whole. */
int KLIBFileLineKeyMatch(char *line, const char *key);

/* Returns 1 when the value of `key` in `path` equals `expected` ignoring ASCII
 * letter case (an absent key equals the empty text; a value longer than 511
 * bytes never equals), else 0. */
int KLIBFileKeyValueIs(const char *path, const char *key, const char *expected);

/* Writes `key` with `value` into "/etc/kestinfo.conf" in the format
 * "%s=\"%s\"\n", holding the kestinfo lock exclusively around the whole
 * rewrite (5-second time-out). Returns 0, or -1 with 0x0D00, the lock's code
 * (0x0400, 0x0500, ...) or the code of KLIBFileSetKeyValue. */
int KESTINFOSetKeyValue(const char *key, const char *value);

/* ---- Line files ---- */

/* Returns 1 when `line` matches `key` under `flags`: the key occurs in the
 * line, or starts it with OP_FIND_PREFIX, or ends it before its newline with
 * OP_FIND_SUFFIX (prefix wins over suffix); OP_FIND_NOCASE compares the
 * Unicode upper-cased forms. A comment line never matches. Returns 0 when it
 * does not match or on error: 0x0D00 (null argument, negative flags), 0x0200,
 * or the code of a failed upper-casing. */
int KLIBFileLineMatch(const char *line, const char *key, int flags);

/* Adds `line` (given without its newline) to `path`: before the first line
 * matching `key` (the last with OP_FIND_LAST), or after it with OP_ADD_AFTER;
 * without a key, as the first line, or appended in place with OP_ADD_AFTER.
 * A missing file is created holding the line. Returns 1; 0 with 0x2000 when a
 * key is given and no line matches (the file is untouched); -1 with 0x0D00
 * (null argument, negative flags, a line holding a newline), 0x0900, 0x0A00,
 * 0x0B00, 0x2700 or 0x2800. */
int KLIBFileAddLine(const char *path, const char *key, const char *line, int flags);

/* Copies the first line of `path` matching `key` (the last with
 * OP_FIND_LAST), without its newline, into `buf` of `size` bytes. Returns
 * its length + 1; 0 with 0x2000 when no line matches; -1 with 0x0D00, 0x0900
 * or 0x0100 (the line does not fit; the buffer is then zeroed). */
int KLIBFileGetLine(const char *path, const char *key, char *buf, int size, int flags);

/* Replaces the first line of `path` matching `key` (the last with
 * OP_FIND_LAST) by `line` (given without its newline), or deletes it when
 * `line` is null; only that one line changes. A missing file is created
 * holding the line. Returns 1; 0 with 0x2000 when no line matches (the file
 * is untouched); -1 with 0x0D00 (null argument, negative flags, a line
 * holding a newline), 0x0900, 0x0A00, 0x0B00, 0x2700 or 0x2800. */
int KLIBFileSetLine(const char *path, const char *key, const char *line, int flags);

/* Replaces every occurrence of `szOld` (non-empty) in each line of `path` by
 * `szNew`, left to right without overlap. Returns the number of replacements;
 * 0 with 0x2000 when there was none (the file is untouched); -1 with 0x0D00,
 * 0x0900, 0x0A00, 0x0B00, 0x2700 or 0x2800. */
int KLIBFileReplaceSubStr(const char *path, const char *szOld, const char *szNew);

/* ---- Section files ---- */

/* Appends section `name` with the entries of `hash` (format `fmt`, null for
 * the default) at the end of `path`, in place, after completing a last line
 * that lacks its newline (an empty file gets an empty first line). Returns 1;
 * 0 when the section exists already (nothing written, no code set); -1 with
 * 0x0D00 (null argument, invalid format, a name, key or value holding a
 * newline; nothing written), 0x0900 (cannot open), 0x0A00 or 0x0B00 (the
 * file may then end in a partial section). */
int ErrKLIBFileAddSection(const char *path, const char *name, const KLIBSzHash *hash, const char *fmt);

/* Adds the entries of section `name` of `path` to the map *ppHash (which may
 * move; an existing key gets the file's value). A missing section leaves the
 * map as it is. Returns the number of entries the map holds afterwards, or
 * -1 with 0x0D00, 0x0200 or 0x0900. */
int KLIBFileGetSection(const char *path, const char *name, KLIBSzHash **ppHash);

/* Replaces every occurrence of section `oldName` of `path` by section
 * `newName` (null: keep the name) holding the entries of `hash` (format
 * `fmt`); the comment lines of the old section follow the new entries.
 * Returns 1; 0 with 0x2000 when the section is not found; -1 with 0x0D00
 * (null argument, invalid format, a name, key or value holding a newline),
 * 0x0900, 0x0A00, 0x0B00, 0x2700 or 0x2800. */
int ErrKLIBFileSetSection(const char *path, const char *oldName, const char *newName, const KLIBSzHash *hash,
                          const char *fmt);

/* As ErrKLIBFileSetSection with KLIB_SECTION_REPLACE in `mode` (a null map
 * then writes the header alone); without it, deletes the section's header and
 * entries and keeps its comment lines. Results as ErrKLIBFileSetSection. */
int KLIBFileModifySection(const char *path, const char *oldName, const char *newName, const KLIBSzHash *hash,
                          int mode, const char *fmt);

/* Writes the header "[name]\n" (none when `name` is null) and every entry of
 * `hash` (none when null) in slot order with the entry format `fmt` (null:
 * "%s=%s\n") to `out`. Returns 0, or -1 with 0x0D00 (null stream, invalid
 * format, a name, key or value holding a newline; nothing written) or 0x0B00. */
int KLIBSzHashToFile(FILE *out, const char *name, const KLIBSzHash *hash, const char *fmt);

/* Returns 1 when `fmt` is a valid entry format ("%s", then '=', then "%s",
 * then a newline) or null, else 0. */
int KLIBFileKeyValueFormatValid(const char *fmt);

/* Returns 1 when the first `length` bytes of `line` are a header line, else 0. */
int KLIBFileIsSectionLine(const char *line, int length);

/* Returns 1 when the first `length` bytes of `line` name section `name`, 0
 * when not, -1 with 0x0D00 for a null argument or a negative length. */
int KLIBFileMatchSection(const char *line, int length, const char *name);

KEST_END_DECLS

#endif
