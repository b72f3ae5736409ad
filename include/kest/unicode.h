/*
 * Unicode case handling: upper-casing, case-insensitive comparison and
 * character counting of UTF-8 names, through ICU.
 *
 * Account, group and share names are compared without regard to case: they
 * are upper-cased under the process-wide locale (empty, i.e. ICU's root
 * locale) and compared by that locale's collation. The locale validation
 * and the collator are made on first use and kept for the process
 * (single-threaded use). ASCII texts are upper-cased, compared when equal
 * but for case, and counted without ICU; ICU itself is loaded on the first
 * text that needs it, and where it cannot be loaded the operations fail
 * with 0x8000.
 *
 * Functions that fill a caller buffer follow one convention: with size 0
 * nothing is written and only the length is returned; otherwise the result
 * and its NUL are copied when the length is less than the size, and when it
 * is not the buffer receives the empty string while the full length is
 * still returned. A caller detects truncation by comparing the result with
 * the size.
 */
#ifndef KEST_UNICODE_H
#define KEST_UNICODE_H

#include <kest/kest_defs.h>

#include <unicode/umachine.h>

KEST_BEGIN_DECLS

struct UCollator;

/* Upper-cases the UTF-8 text `szIn` into `szOut` of `cbOut` bytes (NULL
 * allowed when cbOut is 0) under the output convention above. Returns the
 * byte length of the upper-cased text without NUL, or -1 with 0x0D00 (NULL
 * text, negative size, NULL buffer with a size), 0x8000 (not valid UTF-8,
 * conversion failed) or 0x0200. */
int KLIBUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut);

/* Upper-cases the NUL-terminated UTF-16 text `pIn` into the heap buffer
 * *ppOut of `cchOut` code units, enlarging it with realloc() (and updating
 * *ppOut) when the result and its NUL do not fit. Returns the length in code
 * units, or -1 with 0x0D00 (NULL argument, cchOut <= 0), 0x2000 (invalid
 * locale), 0x0200 or 0x8000. */
int KLIBUnicodeUTF16StrUpper(const UChar *pIn, UChar **ppOut, int cchOut);

/* Compares two UTF-8 texts ignoring case: both upper-cased, then ordered by
 * the locale's collation (not byte order). Returns -1, 0 or 1; -2 with
 * 0x0D00 (NULL argument), 0x0900 (no collator), 0x0200 or 0x8000. */
int KLIBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);

/* Returns the number of Unicode code points of the UTF-8 text, or -1 with
 * 0x0D00 (NULL), 0x0200 or 0x8000 (not valid UTF-8). */
int KLIBUnicodeUTF8StrCountChar(const char *szIn);

/* Stores the process-wide locale name in *pszLocale (when not NULL) and
 * checks it against the locales the system supports; the first success is
 * remembered and a non-zero `blForce` checks again. Returns 1, or -1 with
 * 0x2000 (not a supported locale). */
int KLIBUnicodeGetLocale(int blForce, const char **pszLocale);

/* Returns the process-wide collator of the locale, opening it on first use;
 * it is never closed. NULL with 0x2000 (invalid locale) or 0x0900. */
struct UCollator *KLIBUnicodeOpenCollator(void);

KEST_END_DECLS

#endif
