/*
 * Crontab schedules: one line of the system crontab "/etc/crontab" per
 * scheduled command, written as
 *
 *     minute TAB hours TAB * TAB * TAB days TAB root TAB command
 *
 * with the hours "first-last/step" (a step and two different hours) or
 * "first", and the days "*" (every day) or the day numbers 0 (Sunday) to 6,
 * ascending, joined with ",". A command is identified by its text: its line
 * is the first line that contains it (comment lines never do). After every
 * change the cron daemon is told to reread the table with
 * "/bin/kill -HUP `/bin/cat /var/run/crond.pid`". The file is replaced
 * through a synced temporary file and a rename, so a failed change leaves it
 * as it was. No lock is taken.
 */
#ifndef KEST_SCHEDULE_H
#define KEST_SCHEDULE_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

#define SZF_CRONTAB "/etc/crontab"

/* Every day of the week: the bits 1 << d of the days d = 0 to 6. */
#define KEST_SCHEDULE_EVERY_DAY 127

/* The schedule of one command. */
typedef struct KESTSCHEDULE {
    int iWeekDays;       /* bit 1 << d for each day d (0 Sunday to 6) the job runs on */
    int iFirstHour;      /* 0 to 23 */
    int iHourStep;       /* 0 to 23; 0: one run a day, at the first hour */
    int iLastHour;       /* 0 to 23, not below the first hour */
    int iMinute;         /* 0 to 59 */
    int iRunsPerDay;     /* set when reading: (last - first) / step + 1, or 1 */
    char szCommand[1024];
} KESTSCHEDULE, *PKESTSCHEDULE;

/* Reads the schedule of `szCommand` from its crontab line into `pSchedule`;
 * the record's command becomes the first word of the line's command.
 * Returns 1; 0 with 0x2000 when the command has no line (the record is left
 * as given); -1 with 0x0D00 (null or empty argument), the code of the file
 * read (0x0900, ...) or 0x4000 (the line's hours or days do not describe a
 * schedule). */
int KESTScheduleGet(const char *szCommand, PKESTSCHEDULE pSchedule);

/* Writes the line of `pSchedule`: replaces the line of its command or, when
 * it has none, appends one. Returns 0, or -1 with 0x0D00 (null record, a
 * time out of range, no week day, an empty command or one holding a
 * newline, a line longer than 1023 bytes) or the code of KESTUpdateCrontab. */
int KESTScheduleSet(const KESTSCHEDULE *pSchedule);

/* Deletes the line of `szCommand`; a command without a line is not an error.
 * Returns 0, or -1 with 0x0D00 or the code of KESTUpdateCrontab. */
int KESTScheduleRemove(const char *szCommand);

/* Replaces the line of `szCommand` by `szLine` (given without its newline)
 * or appends `szLine` when the command has no line; a null `szLine` deletes
 * the command's line. Then tells the cron daemon, whose failure is only
 * logged. Returns 0, or -1 with 0x0D00 (null or empty command, a line holding
 * a newline) or the code of the file operation (0x0900 no crontab, 0x0A00,
 * 0x0B00, 0x2700, 0x2800). */
int KESTUpdateCrontab(const char *szCommand, const char *szLine);

KEST_END_DECLS

#endif
