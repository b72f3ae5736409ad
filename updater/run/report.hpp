// How the run reports: the progress file polled by the user interface, the
// message file for the user, the update log, and the shell command runner.
#pragma once

inline constexpr const char *kUPDTProgressFile = "/tmp/update.progress";
inline constexpr const char *kUPDTMessageFile = "/tmp/update.message";
inline constexpr const char *kUPDTLogFile = "/var/log/kestupdate.log";

// Writes the progress record "<stage>:<percent>:" and six spaces to the
// progress file, retrying a busy lock. Returns what UPDTWriteStatusFile returns.
int UPDTSetProgress(char stage, int percent);

// UPDTSetProgress for callers that report after every chunk of a copy: a
// record equal to the one this process wrote last is not written again, and
// the file is not looked at (the next new percentage rewrites it). Returns 0
// then, else what UPDTSetProgress returns.
int UPDTSetProgressOnChange(char stage, int percent);

// Writes `text` at offset 0 of `path` (created if missing, never truncated)
// under an exclusive flock; with `retry` a busy lock is tried 20 more times,
// 337 us apart. Returns 0; -1 when the file can be neither opened nor
// created (or an argument is null); -2 when the lock cannot be had; -3 when
// the write or its flush failed.
int UPDTWriteStatusFile(const char *path, const char *text, int retry);

// Leaves `text` for the user as the "extramsg" key of the message file,
// replacing an earlier one. The result is not reported.
void UPDTSetExtraMessage(const char *text);

// Appends "<local time>\t<text>" as one line to the update log (the time
// field is empty when the local time is unknown). A null text does nothing.
void UPDTWriteLog(const char *text);

// Empties the update log when it holds more than 10000 bytes.
void UPDTInitLog(void);

// Runs `command` as system() does and returns the same: its wait status, or
// -1 when it could not be run. A line of plain commands (words, double
// quotes, escaped bytes, ";") is run without a shell: each program directly,
// with the same arguments and exit status. SIGINT and SIGQUIT are blocked
// while it waits instead of ignored, so a request that comes meanwhile, or
// was held already, is taken up afterwards rather than lost.
int UPDTSystem(const char *command);

// Runs `command` through the shell and waits for it. Returns 0 when it ran
// and exited with status 0; -1 otherwise (null command, no shell, nonzero
// exit, ended by a signal), logged with the command.
int UPDTExecute(const char *command);
