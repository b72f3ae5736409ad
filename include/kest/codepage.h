/*
 * Code pages: the configured language code of "/etc/kestinfo.conf" mapped to
 * a converter, and UTF-8 text converted into that code page (SMB password
 * hashes need a password's bytes in the code page of the Windows clients).
 *
 * Converter table (index -> the appliance's converter name -> the ICU
 * converter it opens). The kest_win_* names without a number stand for the
 * DOS (OEM) code page of their region, the numbered ones for that Windows
 * code page, and the kest_mac_* names for the Macintosh code page of their
 * region. ICU has no Macintosh tables for Japanese, Chinese and Korean; those
 * open the region's Windows code page.
 *
 *   0 "UTF-8"                   UTF-8
 *   1 "UTF-16"                  UTF-16
 *   2 "kest_win_english"        ibm-437  (DOS US)
 *   3 "kest_win_greek"          ibm-737  (DOS Greek)
 *   4 "kest_win_westeuro"       ibm-850  (DOS Western Europe)
 *   5 "kest_win_latin2"         ibm-852  (DOS Central Europe)
 *   6 "kest_win_turkish"        ibm-857  (DOS Turkish)
 *   7 "kest_win_icelandic"      ibm-861  (DOS Icelandic)
 *   8 "kest_win_cyrillic"       ibm-866  (DOS Cyrillic)
 *   9 "kest_win_japanese"       windows-932  (Shift-JIS, Windows)
 *  10 "kest_win_chinsimp"       windows-936  (GBK)
 *  11 "kest_win_korean"         windows-949  (Unified Hangul)
 *  12 "kest_win_chintrad"       windows-950  (Big5, Windows)
 *  13 "kest_win_easteuro_1250"  windows-1250
 *  14 "kest_win_cyrillic_1251"  windows-1251
 *  15 "kest_win_westeuro_1252"  windows-1252
 *  16 "kest_win_greek_1253"     windows-1253
 *  17 "kest_win_turkish_1254"   windows-1254
 *  18, 20, 21, 23, 29, 31 "kest_mac_eng_euro"  macintosh  (Mac Roman with the euro)
 *  19, 32 "kest_mac_greek"      x-mac-greek
 *  22, 33 "kest_mac_turkish"    x-mac-turkish
 *  24, 30 "kest_mac_cyrillic"   x-mac-cyrillic
 *  25 "kest_mac_japanese"       windows-932
 *  26 "kest_mac_chinsimp"       windows-936
 *  27 "kest_mac_korean"         windows-949
 *  28 "kest_mac_chintrad"       windows-950
 *
 * Language codes (compared ignoring ASCII case) and the index they select
 * for kinds 1 and 4 (column A), 3 (A + 16) and 2 (column B):
 *
 *   code  A  B     code  A  B     code  A  B
 *   utf8  0  0     cht  12 12     dan  15  4
 *   enu  15  2     chs  10 10     nor  15  4
 *   fre  15  4     jpn   9  9     sve  15  4
 *   ger  15  4     krn  11 11     nld  15  4
 *   ita  15  4     ptb  15  4     plk  13  5
 *   spn  15  4     rus  14  8     ptg  15  4
 *   hun  13  5     trk  17  6
 *
 * "utf8" selects UTF-8 (index 0) for every kind: A + 16 would name a
 * Windows code page.
 *
 * Converters are opened on first use, one per index, and kept for the
 * process (single-threaded use). Conversions follow the output convention of
 * kest/unicode.h: size 0 only asks the length; a result that does not fit
 * leaves the empty string and still returns its full length.
 */
#ifndef KEST_CODEPAGE_H
#define KEST_CODEPAGE_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

struct UConverter;

/* Highest converter index. */
#define KEST_CODEPAGE_INDEX_MAX 33

/* Kinds of configured code page: 1 Windows clients (key "codepage"), 2 DOS
 * clients, 3 Macintosh clients (all key "codepage"), 4 the media service
 * (key "codepage_mediaservice"). */
#define KEST_CODEPAGE_WINDOWS 1
#define KEST_CODEPAGE_DOS 2
#define KEST_CODEPAGE_MAC 3
#define KEST_CODEPAGE_MEDIA 4

/* Returns the kept converter of index `iIndex` (table above), opening it on
 * first use. NULL with 0x0D00 (index outside 0-33) or 0x0900 (ICU cannot
 * open it). */
struct UConverter *KLIBUnicodeOpenConvertor(int iIndex);

/* Returns the converter index that the language code `szCode` selects for
 * the kind `iKind` (1-4). Returns -1 with 0x0D00 (NULL code or bad kind,
 * also logged), or -1 without setting a code for an unknown language code. */
int KLIBUnicodeCodepageValueParse(int iKind, const char *szCode);

/* Reads the configured language code of the kind from "/etc/kestinfo.conf"
 * and stores its converter index in *piIndex; a code page number that
 * builds before the language codes kept there ("850") reads as the code
 * the update gives it ("enu"; "932" as "jpn", ...). Returns 0, or -1 with
 * 0x0D00 (NULL reference, bad kind), the code of the failed read (0x2000:
 * the key is absent) or 0x4000 (an unknown language code). */
int KESTCodePageGet(int iKind, int *piIndex);

/* Converts the UTF-8 text `szIn` into the code page of converter `iIndex`,
 * into `szOut` of `cbOut` bytes under the output convention above; index 0
 * copies the text. Characters the code page lacks become its substitution
 * character. Returns the converted length in bytes, or -1 with 0x0D00 (NULL
 * text, negative size, NULL buffer with a size, bad index), 0x0900, 0x0200
 * or 0x8000 (not valid UTF-8, conversion failed). */
int KLIBUnicodeStrUTF8ToCP(int iIndex, const char *szIn, char *szOut, int cbOut);

KEST_END_DECLS

#endif
