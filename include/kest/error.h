/*
 * Library error state.
 *
 * Every failing library operation reports through its result and, at the same
 * time, stores a library error code in one process-wide error state together
 * with the source file (base name) and line where the failure was detected and
 * a snapshot of the call stack. The code is never reset by a successful call:
 * read it right after a call reported failure.
 *
 * Codes are 16-bit values with the low byte 0; the high byte names the kind of
 * failure. Single-threaded use: the state is not synchronised.
 */
#ifndef KEST_ERROR_H
#define KEST_ERROR_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

#define ERR_KLIB_BUFFER_TOO_SMALL   0x0100 /* output buffer too small for the result */
#define ERR_KLIB_OUT_OF_MEMORY      0x0200 /* out of memory */
#define ERR_KLIB_PERMISSION         0x0300 /* permission denied (EACCES) */
#define ERR_KLIB_LOCK               0x0400 /* lock could not be taken */
#define ERR_KLIB_UNLOCK             0x0500 /* lock could not be released */
#define ERR_KLIB_NO_DEVICE          0x0600 /* no such device (ENODEV) */
#define ERR_KLIB_NO_FILE            0x0700 /* no such file (ENOENT) */
#define ERR_KLIB_OPEN               0x0900 /* cannot open or create, or a directory where a file must be */
#define ERR_KLIB_READ               0x0A00 /* read error */
#define ERR_KLIB_WRITE              0x0B00 /* write, flush, sync, owner/mode change or close error */
#define ERR_KLIB_MKDIR              0x0C00 /* a directory cannot be created */
#define ERR_KLIB_BAD_PARAMETER      0x0D00 /* bad parameter */
#define ERR_KLIB_USER_NAME_INVALID  0x1A00 /* invalid or empty user name */
#define ERR_KLIB_USER_EXISTS        0x1C00 /* the user exists already */
#define ERR_KLIB_USER_NOT_FOUND     0x1D00 /* no such user or uid */
#define ERR_KLIB_USER_NO_FREE_UID   0x1F00 /* no free uid between 1024 and 3072 */
#define ERR_KLIB_NOT_FOUND          0x2000 /* key, line, section or record does not exist */
#define ERR_KLIB_STAT               0x2700 /* file status cannot be read */
#define ERR_KLIB_RENAME             0x2800 /* rename failed */
#define ERR_KLIB_NO_SPACE           0x2900 /* no space left on the device (ENOSPC) */
#define ERR_KLIB_EXEC               0x2A00 /* a program could not be started */
#define ERR_KLIB_REMOVE_TEMP        0x3900 /* a temporary file could not be removed */
#define ERR_KLIB_MALFORMED          0x4000 /* stored data is malformed */
#define ERR_KLIB_IO                 0x6C00 /* input/output error (EIO) */
#define ERR_KLIB_SYSTEM             0x8000 /* other system or conversion failure */
#define ERR_KLIB_READ_ONLY          0x8400 /* read-only file system (EROFS) */
#define ERR_KLIB_INTERRUPTED        0xAA00 /* interrupted system call (EINTR) */
#define ERR_KLIB_INVALID            0xB100 /* EINVAL when opening a record store */
#define ERR_KLIB_RECORD_GET         0xB200 /* reading a record failed */
#define ERR_KLIB_RECORD_PUT         0xB300 /* writing a record failed */
#define ERR_KLIB_RECORD_DEL         0xB400 /* deleting a record failed */
#define ERR_KLIB_NO_MORE_RECORDS    0xB500 /* no more records (end of an enumeration) */
#define ERR_KLIB_USER_RESERVED      0xB800 /* the account's uid is reserved */

/* Sets the error code with the position where it was detected and captures
 * the call stack. `file` must stay valid for the process (a string literal). */
void KLIBErrSetEx(int code, const char *file, int line);

/* Sets the error code without position (file null, line 0) and captures the
 * call stack. */
void KLIBErrSet(int code);

/* Returns the last code set; 0 when none was ever set. */
int KLIBErrGet(void);

/* Returns a sentence in English that says what the library error `code`
 * means ("the key, line, section or record does not exist" for 0x2000), for
 * a program to show beside the code. The text is static and must not be
 * freed; an unknown code gives "unknown library error code". Sets no code. */
const char *KLIBErrText(int code);

/* Returns the source file base name of the last set, or NULL. */
const char *KLIBErrFileGet(void);

/* Returns the source line of the last set, or 0. */
int KLIBErrLineGet(void);

/* Writes each captured frame's text, one a line, to standard output. */
void KLIBErrBacktracePrint(void);

/* Writes each captured frame's text and a newline to /dev/console (skipped
 * when it cannot be opened), then sends each to the system log at error
 * priority. */
void KLIBErrBacktraceLog(void);

/* Releases the rendered frame texts. */
void KLIBErrBacktraceFree(void);

/* Appends `text` and a newline to the log file `path` (created if missing),
 * then flushes and syncs it. Returns 0, or -1 with 0x0D00 (null argument),
 * 0x0900 (cannot open) or 0x0B00 (write, flush or sync failed). */
int KLIBErrorLogSet(const char *path, const char *text);

/* Empties the log file `path`, creating it if missing. Reports nothing; a
 * null path or a file that cannot be opened is ignored. */
void KLIBErrorLogClear(const char *path);

KEST_END_DECLS

#endif
