/*
 * Event log files.
 *
 * The user-visible event logs live in binary ring files of bounded size, one
 * file per log class, named with their maximum sizes in the key-value file
 * "/etc/kestlog.conf" (created with the default lines on the first event):
 *
 *   class 1, 2  system events   "syslogfile"     "/var/log/kestsys.log"
 *   class 3     connections     "connlogfile"    "/var/log/kestconn.log"
 *   class 4     (rejected)
 *   class 5     backups         "bkplogfile"     "/var/log/kestbackup.log"
 *   class 6     copies          "copylogfile"    "/var/log/kestcopy.log"
 *   class 7     network backups "netbkplogfile"  "/var/log/kestnetbkp.log"
 *   class 8     surveillance    "surlogfile"     "/var/log/kestsur.log"
 *
 * The size keys are the file keys followed by "size_MAX". The log viewer of
 * the appliance reads these files; their format is fixed, every integer
 * big-endian:
 *
 *   header (16 bytes): "KEST", 4 reserved bytes, start (offset of the oldest
 *   record), end (offset just past the newest record).
 *
 *   record: length L of the whole record (16 bits), level (16), time in
 *   seconds since 1970 UTC (32), length of the program name (16), of the user
 *   name (16), event code (32), lengths of arguments 1 to 4 (16 each), then
 *   the six texts back to back without terminators. L = 24 + the six lengths.
 *
 * Records lie from offset 16 up to the maximum size; a writer that runs out of
 * room leaves a wrap marker (two zero bytes) after the last record, drops the
 * oldest records and goes on at offset 16. The live records run from start to
 * end, continuing at 16 after the wrap marker when start > end. A record
 * reaches the disk before the end field that makes it live, and records are
 * dropped (start moved past them) before they are overwritten, so a writer
 * that is killed at any point leaves a file that reads as the events before
 * or after its write.
 *
 * An event whose record would be longer than 65535 bytes (the length field's
 * limit) or longer than the ring can hold (maximum size - 18) is refused
 * whole: nothing is written and no old record is dropped for it.
 */
#ifndef KEST_EVENTLOG_H
#define KEST_EVENTLOG_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* The configuration file naming each class's log file and maximum size. */
#define KEST_LOG_CONF_PATH "/etc/kestlog.conf"

/* Adds an event to the log file of `logClass` (1-8; 4 is refused silently):
 * the low 16 bits of `level`, the event code `eventCode` and up to four
 * arguments (a null one is stored as "", an empty one as " "), with the time,
 * the program's short name and the user name (USERNAME, else the effective
 * user's account name; "root" is recorded as "admin"). Creates the
 * configuration file when missing and compacts the class's default file when
 * it is larger than the configured maximum. Returns 0, or -1 when nothing was
 * written: 0x0D00 (class outside 1-8, or class 4; record too long) or the
 * code of the failed step. */
int KESTLogEvent(int logClass, int level, unsigned int eventCode, const char *a1, const char *a2, const char *a3,
                 const char *a4);

/* Appends one record to the log file `path` (created with a fresh header when
 * missing or not a log file), with the process-wide current maximum size set
 * by the last KESTLogEvent (65536 before the first). Returns 0, or -1 with
 * 0x0D00 (null argument, record too long), 0x0900 (cannot open), 0x0200,
 * 0x0A00, 0x0B00 or 0x4000 (a zero length where a record must be). */
int KESTLogWrite(const char *path, int level, unsigned int eventCode, const char *a1, const char *a2, const char *a3,
                 const char *a4);

/* Compacts the default log file of `logClass` (class 2: "/var/log/kestman1.log")
 * when it is larger than `maxSize` bytes. Returns 0 when nothing had to be
 * done (also for a class without a file or a missing file), else the result of
 * KESTLogShrink. */
int KESTLogChangeSize(int maxSize, int logClass);

/* Rewrites the log file `path` into a new file laid out from offset 16,
 * dropping the oldest records that total at least `excess` bytes, and renames
 * it over `path` (mode 0600). Returns 0, or -1 with 0x0700 (missing file),
 * 0x0900, 0x0B00 or 0x2800; the old file then stays as it was. */
int KESTLogShrink(int excess, const char *path);

/* Writes the configuration file with its fourteen default lines, replacing it
 * whole. Returns 0, or -1 with 0x0900 (cannot be created) or 0x0B00. */
int KESTLogConfWriteDefault(void);

/* write(2) of `count` bytes of `buf` to `fd`; a failure (-1) is first sent to
 * the system log with the count. Returns what write returned. */
int KESTLogWriteByte(int fd, const void *buf, int count);

KEST_END_DECLS

#endif
